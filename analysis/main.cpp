/*
 * Hands the command line to korv::ksur::run and returns its result.
 */
#include "analysis/ksur.hpp"

int main(int argc, char** argv) { return korv::ksur::run(argc, argv); }
