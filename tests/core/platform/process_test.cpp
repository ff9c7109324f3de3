#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/model/error.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/platform_process.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::path_from_utf8;
using platform::path_to_utf8;

// What the stand-in wrote: its arguments, each ended by a NUL byte.
std::vector<std::string> args_in(const fs::path& file) {
    std::vector<std::string> out;
    std::string data = read_file(file);
    std::size_t start = 0;
    // The bytes "a\0\0b\0" give "a", "" and "b": an empty argument keeps its place, and bytes
    // after the last NUL are dropped.
    for (std::size_t end; (end = data.find('\0', start)) != std::string::npos; start = end + 1)
        out.push_back(data.substr(start, end - start));
    return out;
}

class Process : public ::testing::Test {
  protected:
    // The stand-in from a folder whose name has Vietnamese letters and a space, as converters
    // installed under "C:\Program Files" have.
    void SetUp() override {
        const fs::path dir = m_tmp.root() / path_from_utf8("công cụ chuyển đổi");
        fs::create_directories(dir);
        m_child = dir / fs::path(DOVIVI_CHILD_STANDIN).filename();
        fs::copy_file(DOVIVI_CHILD_STANDIN, m_child);
    }
    // Fills in nothing but the extra variables; a test sets its timeout or cancel hook on the
    // returned copy.
    platform::ProcessOptions with_env(std::vector<std::pair<std::string, std::string>> env) const {
        platform::ProcessOptions o;
        o.extra_env = std::move(env);
        return o;
    }

    testing::ScopedDataDir m_tmp;
    fs::path m_child;
};

TEST_F(Process, ArgumentsArriveExactlyWhateverTheyHold) {
    const std::vector<std::string> args = {
        "C:\\Bản vẽ\\thửa đất 12.dwg",  // spaces and Vietnamese letters
        "C:\\Thư mục ra\\",             // a trailing backslash inside quotes
        "C:\\a\\\\",                    // two, without a blank
        "nói \"xin chào\"",             // quotes inside
        "\\\"",                         // a backslash before a quote
        "\"",
        "",  // an empty argument keeps its place
        "a\tb",
        "ACAD2018",
        "-flag",
        "*.DWG",
        "100%",
    };
    // The output path has Vietnamese letters too, so it also shows that a variable's value reaches
    // the child intact.
    const fs::path out = m_tmp.root() / path_from_utf8("đối số.bin");
    auto result = platform::run_process(m_child, args, with_env({{"DOVIVI_CHILD_OUT", path_to_utf8(out)}}));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(args_in(out), args);
#ifdef _WIN32
    EXPECT_EQ(args_in(fs::path(out) += ".crt"), args);
#endif
}

TEST_F(Process, ReportsTheChildsExitCode) {
    // 200 fits the eight bits a POSIX exit status keeps, but would come back as -56 if read as a
    // signed byte.
    for (int code : {0, 3, 200}) {
        SCOPED_TRACE(code);
        auto result = platform::run_process(m_child, {}, with_env({{"DOVIVI_CHILD_EXIT", std::to_string(code)}}));
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, code);
    }
}

TEST_F(Process, TheTimeOutStopsTheChild) {
    const fs::path done = m_tmp.root() / "done";
    auto options = with_env({{"DOVIVI_CHILD_SLEEP", "2000"}, {"DOVIVI_CHILD_DONE", path_to_utf8(done)}});
    options.timeout = 200ms;
    auto result = platform::run_process(m_child, {}, options);
    EXPECT_TRUE(result.timed_out);
    // Had it survived, it would have finished its wait by now.
    std::this_thread::sleep_for(3s);
    // The missing marker shows that the child itself was stopped, not merely that the parent gave
    // up waiting.
    EXPECT_FALSE(fs::exists(done));
}

TEST_F(Process, ACancelStopsTheChildWhileItIsWaitedFor) {
    const fs::path done = m_tmp.root() / "done";
    auto options = with_env({{"DOVIVI_CHILD_SLEEP", "2000"}, {"DOVIVI_CHILD_DONE", path_to_utf8(done)}});
    const auto start = std::chrono::steady_clock::now();
    // Holds start by reference, so start has to outlive every wait on the child.
    options.cancelled = [&] { return std::chrono::steady_clock::now() - start > 200ms; };
    platform::ChildProcess child(m_child, {}, options);
    auto result = child.wait();
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.timed_out);
    // The bound lies between the cancel at 200 ms and the child's own wait of 2000, so returning
    // in time means the cancel ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_TRUE(child.wait().cancelled) << "a second wait gives the same outcome";
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(fs::exists(done));
}

TEST_F(Process, AProgramThatCannotBeStartedFailsWithItsName) {
    const fs::path missing = m_tmp.root() / path_from_utf8("không có.exe");
    try {
        platform::run_process(missing, {});
        ADD_FAILURE() << "run_process of a missing program returned";
    } catch (const Error& e) {
        const std::string expected = "Không chạy được chương trình: " + path_to_utf8(missing);
        // Compares just the beginning, leaving room for a reason after the path; a shorter message
        // fails the comparison without throwing.
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
    }
}

}  // namespace
}  // namespace dovivi
