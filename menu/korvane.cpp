#include "menu/launcher.hpp"

int main(int argc, char** argv) { return korv::launcher::korvane_main(argc, argv); }
