/*
 * Program entry: passes the command line to run and returns its result.
 */
#include "shift/kshift.hpp"

int main(int argc, char** argv) { return korv::kshift::run(argc, argv); }
