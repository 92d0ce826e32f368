#include "config/command_line.h"

namespace service {

std::string optionDescription() {
  return std::string("  -f string\n    \tconfigfile (default \"") + kDefaultConfigPath + "\")\n";
}

std::string usage(const std::string& program) { return "Usage of " + program + ":\n" + optionDescription(); }

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      out.complaint = "";
      return out;
    }
    if (name != "f") {
      out.complaint = "flag provided but not defined: -" + name + "\n";
      return out;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        out.complaint = "flag needs an argument: -f\n";
        return out;
      }
      value = args[++i];
    }
    out.configPath = *value;
  }
  return out;
}

}  // namespace service
