// The display tests' program runs inside the test process, on its port host of
// its own. It starts with the first test that needs it, so that a test of the
// program as a process of its own does not pay for a start it does not use.
#pragma once

#include <string>

namespace programtest {

// Starts the program once per test process (later calls find it running): true
// when it runs, else false with the reason in `failure`. Its windows are then
// wxTheApp's.
bool StartInProcessProgram(std::string& failure);

}  // namespace programtest
