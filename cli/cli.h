// ombrine-cli: the setup object for scripts and fleets. Main runs one command
// line and returns the exit status; results go to Out, errors only to Err.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cli {

// Args excludes the program name.
int Main(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace cli
