// The program's run, from the settings to the outcome line.
#pragma once

#include <string>
#include <vector>

namespace Frontend {

// Runs the program with its arguments (the program's own name not among
// them) and returns the exit code. Exceptions other than the generator's
// captured ones pass to the caller.
int Run(const std::vector<std::string>& arguments);

// The entry's outermost handler: runs Run and stands for the run time's
// handling of an exception that escapes it (a description on standard
// error, exit code 1).
int Main(int argc, char** argv);

}  // namespace Frontend
