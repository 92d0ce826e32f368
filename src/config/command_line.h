// The command line: one option, -f, the path of the main configuration file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace service {

inline constexpr const char* kDefaultConfigPath = "./parvalink.toml";

// The two lines describing the option, as printed on standard error at every start.
std::string optionDescription();

struct CommandLine {
  std::string configPath = kDefaultConfigPath;
  std::optional<std::string> complaint;  // set when the process must end with status 2
};

// Reads "-f PATH", "-f=PATH", "--f PATH"; stops at the first argument that is not an option.
// -h, -help and undeclared options give a complaint (possibly empty, for help) to print with the
// usage.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// "Usage of <program>:" followed by the option description.
std::string usage(const std::string& program);

}  // namespace service
