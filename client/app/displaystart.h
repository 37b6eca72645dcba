#pragma once

#include <string>

// What the start settles before the toolkit opens its display: the toolkit ends a start that
// cannot reach one by aborting, which would read as a crash and leave a crash dump.
namespace DisplayStart {

// The only argument is "--version".
bool AsksVersion(int argc, char** argv);
// Prints the program's name and setup version to standard output, with no display; returns
// the exit code.
int PrintVersion(int argc, char** argv);

// The platform the toolkit will use: the value of "-platform" on the command line, else
// QT_QPA_PLATFORM, else "xcb"; without its options (what follows ':').
std::string PlatformName(int argc, char** argv);

// Why the display cannot be reached, as a sentence for standard error; empty when it answers
// or the platform is not X11 (the others are left to the toolkit).
std::string Problem(int argc, char** argv);

}  // namespace DisplayStart
