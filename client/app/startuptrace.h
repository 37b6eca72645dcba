#pragma once
// Start-up marks for the start-up benchmark: when BREVIX_STARTUP_TRACE is set, the first
// mark of each phase prints one line to standard error:
//   brevix-startup <phase> <wall ms since the process started> <CPU ms of this process>
//                  <CPU ms of its children, living and ended>
// Without the variable a mark costs one test of a flag.

namespace StartupTrace {

bool Enabled();
// The phase's name is a literal without spaces.
void Mark(const char* phase);

}  // namespace StartupTrace
