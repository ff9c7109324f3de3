/*
 * Wraps ChildProcess in one blocking call; leaving the scope, even by an exception, stops the
 * group's leftovers.
 */
#include "core/platform/platform_process.hpp"

namespace dovivi::platform {

ProcessOutcome run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
    ChildProcess child(program, args, options);
    return child.wait();
}

}  // namespace dovivi::platform
