#pragma once

namespace vd {

// Starts the program: settings, shell, windows, workers; returns only on start-up failure
// (exit code 101); a normal shut-down saves and exits the process with code 0.
int run_app(int argc, char** argv);

}  // namespace vd
