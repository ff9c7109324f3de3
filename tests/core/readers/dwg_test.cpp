/*
 * Runs dwg_to_dxf and read_dwg against a small test converter and checks the result, the cache and
 * what is left on disk. The converter is named through the environment, which also selects how it
 * behaves and where it logs its arguments and process ids. A test usually sets a mode, makes a
 * drawing, converts it and then reads the log and the folders. The fixture redirects the temporary
 * and per-user folders first and restores the environment afterwards. The plain tests at the end
 * need no converter: they cover the cache key, the search for an installed program and the check
 * for a complete DXF.
 */
#include "core/readers/dwg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "support/scoped_env.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "core/platform/platform_process.hpp"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The two messages tell apart a converter that wrote no DXF and one that left a DXF without its
// end.
const std::string MSG_NO_OUTPUT = "ODA File Converter không chuyển được file DWG này.";
const std::string MSG_INCOMPLETE =
    "ODA File Converter chuyển đổi chưa xong hoặc bị lỗi (file DXF bị cắt cụt). Hãy thử đọc lại.";

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    testing::set_env(name, value.c_str());
#endif
}

void unset_env(const char* name) {
#ifdef _WIN32
    // On Windows an empty value removes the variable.
    _putenv_s(name, "");
#else
    testing::unset_env(name);
#endif
}

// On Windows a path made from a plain narrow string goes through the system code page, so names
// given in UTF-8 are converted explicitly.
fs::path u8(const std::string& s) {
    return platform::path_from_utf8(s);
}

// Each test gets its own temporary folder (TMPDIR points into it), its own per-user data folder
// (LOCALAPPDATA), its own log of converter runs, and the stand-in converter named through the
// environment.
class DwgConversion : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        // The system's temporary folder is asked for here, before TMPDIR, TMP and TEMP are pointed
        // inside this very folder.
        m_root = fs::temp_directory_path() / ("dovivi_dwg_test_" + std::to_string(rd()));
        fs::create_directories(m_root / "tmp");
        fs::create_directories(m_root / "drawings");
        fs::create_directories(m_root / "data");
        // All variables that a test here may change are saved before the first one is set. A test
        // that changes another variable has to add it to this list, or the change leaks into later
        // tests of the same process.
        for (const char* v : {"TMPDIR", "TMP", "TEMP", "LOCALAPPDATA", "FAKE_ODA_LOG", "FAKE_ODA_MODE",
                              "FAKE_ODA_SOURCE", "FAKE_ODA_GRANDCHILD", "FAKE_ODA_PIDS", ODA_CONVERTER_ENV, "DISPLAY",
                              "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            const char* old = std::getenv(v);
            // The value is copied because a later change to the environment may invalidate the
            // pointer. An empty optional records that the variable was not set at all, so that
            // TearDown removes it again.
            m_saved.emplace_back(v, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        }
        // The system's temporary folder: TMPDIR on Linux, TMP (then TEMP) on Windows.
        for (const char* v : {"TMPDIR", "TMP", "TEMP"}) set_env(v, (m_root / "tmp").string());
        set_env("LOCALAPPDATA", (m_root / "data").string());
        set_env("FAKE_ODA_LOG", (m_root / "runs.log").string());
        set_env("FAKE_ODA_PIDS", (m_root / "pids").string());
        // A mode left over from the shell would make the converter misbehave, so each test starts
        // without one.
        unset_env("FAKE_ODA_MODE");
        unset_env("FAKE_ODA_SOURCE");
        unset_env("FAKE_ODA_GRANDCHILD");
        set_env(ODA_CONVERTER_ENV, FAKE_ODA_CONVERTER);
    }

    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                set_env(name.c_str(), *value);
            } else {
                unset_env(name.c_str());
            }
        }
        // An error while deleting is ignored: a leftover folder should not turn a passed test into
        // a failed one.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    fs::path tmp() const { return m_root / "tmp"; }

    // The content need not be a DWG, as the test converter stands in place of the real one. The
    // stream is a temporary and closes at the end of its statement, so the file is complete on
    // return. Using a name again overwrites the file.
    fs::path drawing(const std::string& name, const std::string& content = "not really a DWG") {
        fs::path p = m_root / "drawings" / u8(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // The arguments of every converter run so far, one vector per run.
    std::vector<std::vector<std::string>> runs() const {
        // Parses the log anew at each call; without a log the result is empty. A run counts once
        // its closing "---" is written. As a side effect m_qt and m_in_mode take the values of the
        // last run that logged them, so a test has to call this before it looks at either.
        std::vector<std::vector<std::string>> out;
        std::ifstream in(m_root / "runs.log", std::ios::binary);
        std::string line;
        std::vector<std::string> cur;
        while (std::getline(in, line)) {
            if (line == "---") {
                out.push_back(cur);
                cur.clear();
            } else if (line.rfind("arg=", 0) == 0) {
                cur.push_back(line.substr(4));
            } else if (line.rfind("qt=", 0) == 0) {
                m_qt = line.substr(3);
            } else if (line.rfind("inmode=", 0) == 0) {
                m_in_mode = line.substr(7);
            }
        }
        return out;
    }

    // Must match the path that the reader derives from LOCALAPPDATA, because some tests put their
    // own files here.
    fs::path cache_dir() const { return m_root / "data" / "do2vur" / "cache" / "dwg"; }

    // Names left in the temporary folder (work folders), and the cache's entries.
    std::vector<std::string> tmp_leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp())) out.push_back(e.path().filename().string());
        return out;
    }
    std::vector<std::string> cache_entries() const {
        std::vector<std::string> out;
        // A failed conversion may leave no cache folder, and the iterator would throw on a missing
        // one.
        if (!fs::exists(cache_dir())) return out;
        for (const auto& e : fs::directory_iterator(cache_dir())) out.push_back(e.path().filename().string());
        return out;
    }

    // The converter's and its helpers' process ids, as the stand-in noted them.
    std::vector<long> converter_pids() const {
        // Reads the file afresh at each call, so a test can poll it while the converter starts.
        // Without the file the list is empty.
        std::vector<long> out;
        std::ifstream in(m_root / "pids");
        for (long pid; in >> pid;) out.push_back(pid);
        return out;
    }
    // Waits up to 5 s for every noted process to be gone (a zombie nobody reaps counts as gone).
    static bool all_gone(const std::vector<long>& pids) {
        auto alive = [](long pid) {
#ifdef _WIN32
            // A process that cannot be opened is taken as ended. One that can be opened may have
            // ended too, so its handle is tested without waiting.
            HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
            if (h == nullptr) return false;
            const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
            CloseHandle(h);
            return running;
#else
            // Signal 0 is not delivered; the call merely tells whether the process id exists. That
            // is still true for a zombie, hence the look at its state below.
            if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The program name stands in brackets and may contain a bracket itself, so the last
            // one is searched for. The state letter follows after one space: in "12 (a) b) Z 1" it
            // is the Z.
            const auto close = line.rfind(')');
            return close == std::string::npos || line.substr(close + 2, 1) != "Z";
#endif
        };
        for (int i = 0; i < 100; ++i) {
            if (std::none_of(pids.begin(), pids.end(), alive)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Limits for a converter that answers at once: five rounds of 10 ms wait at most 50 ms for the
    // output. Fields not set here keep their defaults.
    static OdaLimits fast() {
        OdaLimits l;
        l.timeout = 20s;
        l.wait_rounds = 5;
        l.pause = 10ms;
        return l;
    }

    fs::path m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
    // Mutable because runs() is const and still fills these two.
    mutable std::string m_qt;
    mutable std::string m_in_mode;
};

TEST_F(DwgConversion, ConvertsOnceAndAnswersTheSecondOpenFromTheCache) {
    fs::path dwg = drawing("Bản vẽ.dwg");
    fs::path dxf = dwg_to_dxf(dwg, fast());
    EXPECT_EQ(dxf.parent_path(), cache_dir());
    // The entry is named after the key alone, so the drawing's own name does not appear in the
    // cache.
    EXPECT_EQ(dxf.filename().string(), detail::_cache_key(dwg) + ".dxf");
    EXPECT_TRUE(dxf_complete(dxf));

    auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    // The arguments are the input folder, the output folder, the DXF version, the output type, two
    // switches and the name of the drawing. The folders have random endings, so only their
    // prefixes are compared.
    ASSERT_EQ(r[0].size(), 7u);
    EXPECT_EQ(fs::path(r[0][0]).parent_path(), tmp());
    EXPECT_EQ(fs::path(r[0][0]).filename().string().rfind("zt_in_", 0), 0u);
    EXPECT_EQ(fs::path(r[0][1]).filename().string().rfind("zt_out_", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(r[0].begin() + 2, r[0].end()),
              (std::vector<std::string>{"ACAD2018", "DXF", "0", "1", "Bản vẽ.dwg"}));
    EXPECT_TRUE(tmp_leftovers().empty()) << "work folders are removed after a conversion";
#ifndef _WIN32
    // Only this user may enter the cache and the folder holding the copy of the drawing.
    EXPECT_EQ(fs::status(cache_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    // Holds a value because runs() was called above.
    EXPECT_EQ(m_in_mode, "700");
#endif

    EXPECT_EQ(dwg_to_dxf(dwg, fast()), dxf);
    EXPECT_EQ(runs().size(), 1u) << "the second open must not start the converter";
}

TEST_F(DwgConversion, ATouchedDrawingIsConvertedAgainUnderANewKey) {
    fs::path dwg = drawing("a.dwg");
    fs::path first = dwg_to_dxf(dwg, fast());
    // The time of change is part of the key. Content and size stay the same, so the new key comes
    // from the time alone.
    fs::last_write_time(dwg, fs::last_write_time(dwg) + 10s);
    fs::path second = dwg_to_dxf(dwg, fast());
    EXPECT_NE(first, second);
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_TRUE(fs::exists(first)) << "the old entry stays";
}

TEST_F(DwgConversion, AnIncompleteCachedDxfIsDeletedAndMadeAgain) {
    fs::path dwg = drawing("a.dwg");
    fs::path dxf = dwg_to_dxf(dwg, fast());
    const std::string cut[] = {
        "0\nSECTION\n2\nENTITIES\n0\nLINE\n",
        "0\nSECTION\n2\nENTITIES\n0\nTEXT\n1\nEOF\n8\n0\n",  // "EOF" near the end, but as a text
    };
    for (const auto& content : cut) {
        SCOPED_TRACE(content);
        // Overwrites the cache entry in place. The drawing is untouched, so its key still leads to
        // this damaged file.
        std::ofstream(dxf, std::ios::binary | std::ios::trunc) << content;
        // Makes sure the content counts as incomplete; otherwise the extra run expected below
        // would say nothing about the repair.
        ASSERT_FALSE(dxf_complete(dxf));
        const auto before = runs().size();
        EXPECT_EQ(dwg_to_dxf(dwg, fast()), dxf);
        EXPECT_EQ(runs().size(), before + 1);
        EXPECT_TRUE(dxf_complete(dxf));
    }
}

TEST_F(DwgConversion, AFailingConverterGivesTheUsersMessageAndLeavesNoCacheEntry) {
    // Dying of a signal gives the same message as a cut file, because in both cases half a DXF is
    // what remains.
    const std::pair<const char*, std::string> cases[] = {
        {"nothing", MSG_NO_OUTPUT},     // exits with an error and writes nothing
        {"truncated", MSG_INCOMPLETE},  // writes half a DXF
        {"crash", MSG_INCOMPLETE},      // writes half a DXF and dies of a signal
    };
    for (const auto& [mode, message] : cases) {
        SCOPED_TRACE(mode);
        set_env("FAKE_ODA_MODE", mode);
        fs::path dwg = drawing(std::string(mode) + ".dwg");
        try {
            dwg_to_dxf(dwg, fast());
            ADD_FAILURE() << "no error";
        } catch (const OdaNotFound&) {
            ADD_FAILURE() << "the converter is there";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), message);
        }
        // Half a DXF must not reach the cache, where the next open would find it.
        EXPECT_TRUE(cache_entries().empty());
        EXPECT_TRUE(tmp_leftovers().empty());
    }
}

TEST_F(DwgConversion, AConverterThatStopsWritingFailsSoonAfterItEndsAndOneWhoseHelperFinishesSucceeds) {
    OdaLimits limits = fast();
    limits.wait_rounds = 120;
    limits.pause = 200ms;  // 24 s of rounds: the cut file must fail long before they are used up
#ifdef _WIN32
    limits.stall_rounds = 10;  // the helper takes tenths of a second to start under Wine
#endif
    set_env("FAKE_ODA_MODE", "truncated");
    auto start = std::chrono::steady_clock::now();
    try {
        read_dwg(drawing("cut.dwg"), nullptr, true, limits);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), MSG_INCOMPLETE);
    }
    // Shows that waiting ends once the output has stopped growing after the converter's end, and
    // does not go on for all 120 rounds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // The missing part arrives during the second pause of 200 ms. The reader must therefore look
    // again although the converter has ended and the file is still cut.
    set_env("FAKE_ODA_MODE", "late");  // the rest of the file comes 300 ms after the converter ended
    auto features = read_dwg(drawing("late.dwg"), nullptr, true, limits);
    EXPECT_EQ(features.size(), 1u);
    EXPECT_TRUE(tmp_leftovers().empty());
}

TEST_F(DwgConversion, ATimeOutOrACancelStopsTheConverterWithWhatItStartedAndRemovesTheWorkFolders) {
    set_env("FAKE_ODA_MODE", "hang");
    set_env("FAKE_ODA_GRANDCHILD", "1");
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "time-out");
        // The ids of the first pass must go, or the cancelling thread would find two at once and
        // cancel before the new converter runs.
        fs::remove(m_root / "pids");
        OdaLimits limits = fast();
#ifdef _WIN32
        limits.timeout = cancel ? 60s : 5s;  // long enough for both processes to start under Wine
#else
        // With 60 s the time-out cannot come before the cancel, so each pass ends for the reason
        // it is meant to test.
        limits.timeout = cancel ? 60s : 300ms;
#endif
        // Declared outside the thread that uses it by reference, and the thread is joined before
        // this goes out of scope.
        Feedback feedback;
        std::thread canceller;
        if (cancel)
            canceller = std::thread([&] {
                // Once the converter and its helper run.
                while (converter_pids().size() < 2) std::this_thread::sleep_for(10ms);
                feedback.cancel();
            });
        auto start = std::chrono::steady_clock::now();
        try {
            dwg_to_dxf(drawing("a.dwg"), limits, &feedback);
            ADD_FAILURE() << "no error";
        } catch (const Cancelled&) {
            EXPECT_TRUE(cancel);
        } catch (const Error& e) {
            EXPECT_FALSE(cancel);
            EXPECT_NE(std::string(e.what()).find("bị dừng"), std::string::npos) << e.what();
        }
        // The join is needed on every path: destroying a thread that is still joinable ends the
        // whole program.
        if (canceller.joinable()) canceller.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        const auto pids = converter_pids();
        // One id is the converter's and the other its helper's. With fewer, the next check would
        // pass without having looked at both.
        EXPECT_EQ(pids.size(), 2u);
        EXPECT_TRUE(all_gone(pids)) << "the converter or its helper still runs";
        EXPECT_TRUE(cache_entries().empty());
        EXPECT_TRUE(tmp_leftovers().empty());
    }
}

#ifndef _WIN32
// The tool ends by the signal it got, after stopping the converter and removing the folders.
TEST_F(DwgConversion, TheToolInterruptedDuringAConversionLeavesNothingBehind) {
    set_env("FAKE_ODA_MODE", "hang");
    set_env("FAKE_ODA_GRANDCHILD", "1");
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        fs::remove(m_root / "pids");
        // Kept in a variable so that the characters passed to execl are still there when the child
        // uses them. The child inherits the environment, so the tool finds the same test converter
        // and folders.
        const std::string dwg = drawing("a.dwg").string();
        const pid_t tool = fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) {
            execl(DOVIVI_CLI, DOVIVI_CLI, "info", dwg.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. The child is a copy of the test program and must
            // leave at once, without running the remaining tests or the parent's exit handlers.
            _exit(127);
        }
        // Waits up to 500 * 10 ms = 5 s. A signal sent before both processes run would not show
        // that they are stopped.
        for (int i = 0; i < 500 && converter_pids().size() < 2; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(converter_pids().size(), 2u) << "the converter did not start";
        ::kill(tool, sig);
        int status = 0;
        ASSERT_EQ(waitpid(tool, &status, 0), tool);
        // Checks for death by the signal itself. A handler that tidies up and then exits with a
        // code would fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(all_gone(converter_pids())) << "the converter or its helper still runs";
        EXPECT_TRUE(tmp_leftovers().empty());
        EXPECT_TRUE(cache_entries().empty());
    }
}
#else
// Ctrl+Break, which a console sends to a program started in a group of its own (Ctrl+C goes to
// the whole console): the tool stops the converter with what it started, removes the folders
// and ends.
TEST_F(DwgConversion, TheToolInterruptedDuringAConversionLeavesNothingBehind) {
    set_env("FAKE_ODA_MODE", "hang");
    set_env("FAKE_ODA_GRANDCHILD", "1");
    const fs::path cli = platform::path_from_utf8(DOVIVI_CLI);
    // Built as one line because Windows passes arguments that way. It must be a writable string,
    // since CreateProcessW may change the buffer it is given.
    std::wstring cmd =
        platform::detail::windows_command_line(cli, {"info", platform::path_to_utf8(drawing("bản vẽ.dwg"))});
    AllocConsole();  // the tool shares the test's console, through which the key comes; fails if there is one
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // In a process group of its own, the tool can be sent the key press by its process id without
    // the test program receiving it too.
    ASSERT_TRUE(CreateProcessW(cli.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                               nullptr, &si, &pi));
    for (int i = 0; i < 1000 && converter_pids().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(converter_pids().size(), 2u) << "the converter did not start";
    // When the key cannot be sent, the tool is ended by force before the test is skipped, as it
    // would otherwise keep waiting for the hanging converter.
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId)) {
        TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        GTEST_SKIP() << "this system cannot send Ctrl+Break to a console group (Wine: error " << GetLastError()
                     << "); a real Windows console is needed";
    }
    // Allows 20 s for the tool to end by itself.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_NE(code, 0u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_TRUE(all_gone(converter_pids())) << "the converter or its helper still runs";
    EXPECT_TRUE(tmp_leftovers().empty());
    EXPECT_TRUE(cache_entries().empty());
}
#endif

TEST_F(DwgConversion, WithoutTheCacheEveryReadConvertsAndTheCacheIsLeftAlone) {
    fs::path dwg = drawing("a.dwg");
    // A whole DXF of another drawing under the right name: only a cached read takes it.
    fs::create_directories(cache_dir().parent_path());
    fs::create_directory(cache_dir());
    // The permissions matter: a folder that others may write to is refused, and then the last
    // check below would not find the planted file.
    fs::permissions(cache_dir(), fs::perms::owner_all);
    const fs::path planted = cache_dir() / (detail::_cache_key(dwg) + ".dxf");
    // The planted drawing holds a point, while the test converter produces a line. The kind of the
    // first feature thus tells which file was read.
    const std::string other = "0\nSECTION\n2\nENTITIES\n0\nPOINT\n8\n0\n10\n7.0\n20\n7.0\n0\nENDSEC\n0\nEOF\n";
    std::ofstream(planted, std::ios::binary) << other;

    // Two reads and two runs: the first read may not leave anything that the second one uses.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(read_dwg(dwg, nullptr, false, fast()).at(0).kind, Kind::line);
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(read_file(planted), other);
    EXPECT_EQ(cache_entries().size(), 1u);
    EXPECT_TRUE(tmp_leftovers().empty());
    // With the cache switched on the same file is taken. This proves that its name and content
    // were right, so the reads above did not miss it by accident.
    EXPECT_EQ(read_dwg(dwg, nullptr, true, fast()).at(0).kind, Kind::point);
}

#ifndef _WIN32
TEST_F(DwgConversion, ACacheFolderOthersCouldWriteIsNotTrusted) {
    fs::path dwg = drawing("a.dwg");
    const std::string planted_dxf = "0\nSECTION\n2\nENTITIES\n0\nPOINT\n8\n0\n10\n7.0\n20\n7.0\n0\nENDSEC\n0\nEOF\n";
    const fs::path elsewhere = m_root / "elsewhere";
    fs::create_directories(elsewhere);
    // Each case makes the cache folder in its own way, so the loop creates just the parent folders
    // beforehand.
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"writable by everyone",
         [&] {
             fs::create_directory(cache_dir());
             // Set in a second step because the process's file mode mask limits the rights a new
             // folder gets.
             fs::permissions(cache_dir(), fs::perms::all);
         }},
        {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, cache_dir()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(cache_dir().parent_path());
        c.make();
        const fs::path planted = cache_dir() / (detail::_cache_key(dwg) + ".dxf");
        std::ofstream(planted, std::ios::binary) << planted_dxf;
        const auto before = runs().size();
        // A refused cache does not stop the reading: the drawing is converted again and its line
        // comes back.
        EXPECT_EQ(read_dwg(dwg, nullptr, true, fast()).at(0).kind, Kind::line) << "the planted file was read";
        EXPECT_EQ(runs().size(), before + 1);
        EXPECT_EQ(read_file(planted), planted_dxf);
        // This call returns a path inside the cache, so without a usable folder it has to fail.
        EXPECT_THROW(dwg_to_dxf(dwg, fast()), Error);
        EXPECT_TRUE(tmp_leftovers().empty());
        // For the link this removes the link and not the folder behind it. That folder holds the
        // planted file and is therefore emptied separately.
        fs::remove_all(cache_dir());
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
    }
}
#endif

TEST_F(DwgConversion, WithoutAConverterTheUserGetsThreeLinesAndNothingIsCreated) {
    // Names a program that does not exist, so both calls must report the converter as missing.
    set_env(ODA_CONVERTER_ENV, (m_root / "no-such-converter").string());
    fs::path dwg = fs::path(DOVIVI_SHARED_FIXTURES) / "vn" / "vantho_mau_iso_2007_vi_unicode.dwg";
    // Any file will do when the shared drawing is absent, because the converter is missed before
    // the content matters.
    if (!fs::exists(dwg)) dwg = drawing("a.dwg");
    for (int i = 0; i < 2; ++i) {
        try {
            // The first pass goes through dwg_to_dxf and the second through read_dwg; both have to
            // give the same three lines.
            i == 0 ? (void)dwg_to_dxf(dwg, fast()) : (void)read_dwg(dwg);
            FAIL() << "no error";
        } catch (const OdaNotFound& e) {
            std::string m = e.what();
            EXPECT_EQ(m.substr(0, m.find('\n')), "Cần cài 'ODA File Converter' (miễn phí) để đọc file DWG:");
            EXPECT_EQ(m.substr(m.rfind('\n') + 1), "Hoặc mở bằng AutoCAD và Save As sang DXF.");
            // The middle line, cut out between the first and the last line break.
            std::string url = m.substr(m.find('\n') + 1, m.rfind('\n') - m.find('\n') - 1);
            EXPECT_EQ(url.rfind("https://", 0), 0u);
        }
    }
    // The search for the converter must come before any folder is made, so a failed call leaves
    // neither work folders nor a cache.
    EXPECT_TRUE(fs::is_empty(tmp()));
    EXPECT_FALSE(fs::exists(cache_dir()));
    EXPECT_TRUE(runs().empty());
}

#ifndef _WIN32
TEST_F(DwgConversion, NamesWithSpacesVietnameseAndShellCharactersArriveUnharmed) {
    // Windows forbids some of these characters in file names; Linux allows all but "/".
    const std::string name = "Bản đồ $(touch pwned) ; 'x' & \"y\" `z` *?.dwg";
    fs::path dwg = drawing(name);
    fs::path dxf = dwg_to_dxf(dwg, fast());
    EXPECT_TRUE(dxf_complete(dxf));
    auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 7u);
    // The whole name arrives as one argument, byte for byte.
    EXPECT_EQ(r[0][6], name);
    // The command could have run in the current folder or in the temporary one, so both are looked
    // at.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(tmp() / "pwned"));
}

TEST_F(DwgConversion, TheConverterRunsOffscreenWithoutADisplay) {
    unset_env("DISPLAY");
    unset_env("WAYLAND_DISPLAY");
    unset_env("QT_QPA_PLATFORM");
    dwg_to_dxf(drawing("a.dwg"), fast());
    // Called for its side effect of loading m_qt from the log.
    runs();
    EXPECT_EQ(m_qt, "offscreen");

    // Once a display is named, the offscreen setting must no longer be passed on.
    set_env("DISPLAY", ":0");
    dwg_to_dxf(drawing("b.dwg"), fast());
    runs();
    EXPECT_EQ(m_qt, "");
}
#endif

TEST_F(DwgConversion, ReadDwgReadsTheConvertedDrawing) {
    // The one conversion here that uses the default limits and cache setting, as an ordinary
    // caller would.
    auto features = read_dwg(drawing("a.dwg"));
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].kind, Kind::line);
    EXPECT_EQ(features[0].coords, (Ring{{0.0, 0.0}, {10.0, 5.0}}));
}

#ifdef _WIN32
// The converter is found where its installer puts it, the 64-bit one first, and converts a
// drawing with a Vietnamese name. Only under Wine, whose throw-away prefix the test may change:
// a real Windows' Program Files is not the test's to write into.
TEST_F(DwgConversion, FindsTheConverterInstalledUnderProgramFiles) {
    // Wine's ntdll exports this function and the one of Windows does not.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr)
        GTEST_SKIP() << "installs into Program Files only in Wine's throw-away prefix";
    // SetUp names the test converter in this variable. It has to go, so that the search through
    // the install folders is what finds the program.
    unset_env(ODA_CONVERTER_ENV);
    const fs::path x64 = L"C:\\Program Files\\ODA\\ODAFileConverter 21.3.0";
    const fs::path x86 = L"C:\\Program Files (x86)\\ODA\\ODAFileConverter 25.1.0";
    for (const auto& dir : {x64, x86}) {
        fs::create_directories(dir);
        fs::copy_file(platform::path_from_utf8(FAKE_ODA_CONVERTER), dir / "ODAFileConverter.exe",
                      fs::copy_options::overwrite_existing);
    }
    // The 64-bit folder wins although its version number is lower, 21.3.0 against 25.1.0.
    EXPECT_EQ(find_oda_converter(), x64 / "ODAFileConverter.exe");
    const fs::path dxf = dwg_to_dxf(drawing("Bản đồ quy hoạch.dwg"), fast());
    EXPECT_TRUE(dxf_complete(dxf));
    const auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 7u);
    EXPECT_EQ(r[0][6], "Bản đồ quy hoạch.dwg");
    std::error_code ec;
    // Removes the ODA folder above each version folder; an error is ignored.
    fs::remove_all(x64.parent_path(), ec);
    fs::remove_all(x86.parent_path(), ec);
}
#endif

// A key is the first 12 hex digits of the hash, then the time and the size, joined by underscores.
// Lower-casing has to cover Vietnamese capitals as well as ASCII ones, so that both spellings of
// the first path give one key.
TEST(DwgCacheKey, HashesTheLowerCasedPathWithTimeAndSize) {
    // MD5 values from Python's hashlib over the lower-cased UTF-8 path.
    EXPECT_EQ(detail::_cache_key("C:\\BẢN ĐỒ\\A.DWG", 1700000000, 1234), "220c55b93489_1700000000_1234");
    EXPECT_EQ(detail::_cache_key("c:\\bản đồ\\a.dwg", 1700000000, 1234), "220c55b93489_1700000000_1234");
    EXPECT_EQ(detail::_cache_key("/home/user/bản vẽ/a.dwg", 5, 0), "fb05f434dd13_5_0");
}

TEST(DwgConverterSearch, PicksTheGreatestPathAsText) {
    using P = std::vector<fs::path>;
    const fs::path x64 = "C:\\Program Files\\ODA\\ODAFileConverter 21.3.0\\ODAFileConverter.exe";
    const fs::path x86 = "C:\\Program Files (x86)\\ODA\\ODAFileConverter 25.1.0\\ODAFileConverter.exe";
    // The paths first differ after "Program Files", where one has a backslash and the other a
    // space. The backslash is the greater character, so the 64-bit path wins whatever the versions
    // are. Comparing folder by folder would turn this round, because "Program Files" is a prefix
    // of the longer name. Both input orders are tried, so position does not decide.
    EXPECT_EQ(detail::_greatest(P{x86, x64}), x64);
    EXPECT_EQ(detail::_greatest(P{x64, x86}), x64);
    // Text order, not version order: "9" sorts after "2".
    EXPECT_EQ(detail::_greatest(
                  P{"/opt/ODAFileConverter_25.1/ODAFileConverter", "/opt/ODAFileConverter_9.0/ODAFileConverter"}),
              fs::path("/opt/ODAFileConverter_9.0/ODAFileConverter"));
    // An empty list gives no value.
    EXPECT_FALSE(detail::_greatest(P{}));
}

TEST(DwgConverterSearch, FindsTheProgramInsideMatchingInstallFolders) {
    fs::path root = fs::temp_directory_path() / ("dovivi_oda_search_" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "ODAFileConverter_21.3");
    fs::create_directories(root / "ODAFileConverter_25.1");  // no program inside
    fs::create_directories(root / "Other");
    std::ofstream(root / "ODAFileConverter_21.3" / "ODAFileConverter") << "x";
    // Has the right program name in a folder whose name does not match, so it must not be found.
    std::ofstream(root / "Other" / "ODAFileConverter") << "x";
    auto found = detail::_installs_under(root, "ODAFileConverter", "ODAFileConverter");
    EXPECT_EQ(found, (std::vector<fs::path>{root / "ODAFileConverter_21.3" / "ODAFileConverter"}));
    // A search root that does not exist gives an empty list and not an error.
    EXPECT_TRUE(detail::_installs_under(root / "missing", "ODAFileConverter", "ODAFileConverter").empty());
    fs::remove_all(root);
}

TEST(DwgDxfComplete, LooksForEofInTheLast64Bytes) {
    fs::path dir = fs::temp_directory_path() / ("dovivi_dxf_complete_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    // Each pair holds a content and whether it counts as complete. In the second one, 70 line
    // breaks push the marker out of the last 64 bytes. In the third, the 64 bytes are 58 spaces
    // and the 6 bytes of the marker, so the code line is read as an indented 0.
    const std::pair<std::string, bool> cases[] = {
        {"0\nEOF\n", true},
        {"0\nEOF\n" + std::string(70, '\n'), false},
        {std::string(1000, ' ') + "0\nEOF\n", true},
        {std::string(1000, ' '), false},
        {"", false},
        {"  0\r\nEOF\r\n", true},                     // CR/LF and an indented code
        {"0\nTEXT\n1\nEOF\n8\n0\n", false},           // cut after a text reading "EOF"
        {"0\nSECTION\n0\nENDSEC\n0\nXEOF\n", false},  // not the marker itself
    };
    int i = 0;
    for (const auto& [content, want] : cases) {
        fs::path p = dir / (std::to_string(i++) + ".dxf");
        std::ofstream(p, std::ios::binary) << content;
        EXPECT_EQ(dxf_complete(p), want) << content.size();
    }
    // A missing file counts as incomplete and does not throw, so a caller may ask before the file
    // exists.
    EXPECT_FALSE(dxf_complete(dir / "missing.dxf"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace dovivi
