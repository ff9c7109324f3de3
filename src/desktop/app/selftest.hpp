#pragma once
// "didovivi --selftest REPORT": checks a build on the machine it runs on without a window —
// the components load, one small drawing goes through the DXF layer with TCVN3 repair, the
// VN-2000 conversion, the KML writer and cairo — and lists the documents delivered with the
// program. Installs no hooks and writes nothing to the error log.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/app/program_files.hpp"

namespace dovivi::desktop {

// Runs every check, writes the report to the path in one piece and returns the exit code:
// 0 when every check passed, 1 otherwise or when the report cannot be written.
int run_selftest(const std::filesystem::path& report, const ProgramFiles& files = {});

namespace detail {

struct SelfCheck {
    std::string name;
    // The result text (empty for none); a failure is thrown.
    std::function<std::string()> run;
};

// The checks in report order.
std::vector<SelfCheck> selftest_checks(const ProgramFiles& files);

// The report for the checks: "TAT CA OK" or "CO LOI", then one entry per check.
struct SelfTestRun {
    std::string report;
    bool ok = true;
};
SelfTestRun run_checks(const std::vector<SelfCheck>& checks);

// "['a', 'b']", "[]" for none.
std::string bracket_list(const std::vector<std::string>& items);

}  // namespace detail

}  // namespace dovivi::desktop
