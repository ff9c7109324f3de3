#pragma once
// Subcommands of didovivi-cli. Each takes the arguments after its name and returns the
// process exit code; failures reach the user as the workflow's Vietnamese message on stderr.

#include <string>
#include <string_view>
#include <vector>

namespace dovivi::cli {

using Args = std::vector<std::string>;

struct Command {
    const char* name;
    int (*run)(const Args& args);
    const char* usage;  // one line: the name and its arguments
    const char* help;   // what "didovivi-cli NAME --help" adds below the usage line
};

// The commands in the order "didovivi-cli --help" lists them.
const std::vector<Command>& commands();

// The usage line of the command called name (as "didovivi-cli --help" lists it), for the
// messages that end with "Cách dùng: …"; "" for an unknown name.
const char* usage_of(std::string_view name);

}  // namespace dovivi::cli
