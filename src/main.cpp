/*
 * Hands the command line to vd::run_app and returns its result.
 */
#include "lib/run_app.h"

int main(int argc, char** argv) { return vd::run_app(argc, argv); }
