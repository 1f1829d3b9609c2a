#pragma once

#include <functional>

class frmHaupt;

// The whole program, as main() runs it. `shown` runs once the main window is
// on screen; tests use it to drive the real program from inside.
int runProgram(int argc, char **argv, const std::function<void(frmHaupt &)> &shown = {});

// The arguments start the program file as one of its own helpers.
bool asksForHelper(int argc, char **argv);
