/*
 * Checks the error log end to end: tests write entries under a settable clock, then read loi.log
 * back from a temporary data folder. The logger remembers recent messages and whether this run's
 * header has been written, so that state is reset before each test and again for each row of the
 * two table-driven tests. Later tests put obstacles in the log's place and, on POSIX, observe
 * which folder open_folder hands to the desktop.
 */
#include "core/platform/errlog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/model/error.hpp"
#include "core/platform/files.hpp"
#include "support/scoped_env.hpp"
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_size_limit.hpp"
#endif

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// 2025-03-07 14:05:09 UTC.
constexpr std::time_t T0 = 1741356309;

// Tests advance m_now instead of sleeping, which makes the time stamps and the two-minute window
// exact to the second.
class ErrlogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fixes local time to UTC so that T0 prints as 14:05:09 on any machine; tzset makes the C
        // library take up the changed variable.
        m_tz.emplace("TZ", "UTC0");
#ifdef _WIN32
        _tzset();
#else
        ::tzset();
#endif
        m_now = Clock::from_time_t(T0);
        errlog::detail::reset_for_tests();
        errlog::detail::set_clock([this] { return m_now; });
    }
    void TearDown() override {
        // The installed clock captures this fixture, so it is removed before the fixture is
        // destroyed.
        errlog::detail::set_clock({});
        errlog::detail::reset_for_tests();
    }

    // A missing log reads as empty text, so a test can compare contents without checking for the
    // file first.
    std::string log() const {
        std::error_code ec;
        return fs::exists(m_env.data() / "loi.log", ec) ? read_file(m_env.data() / "loi.log") : std::string();
    }
    // Entries begin with "[" at the start of a line.
    int entries() const {
        return entries(m_env);
    }
    // Takes the folder as a parameter for tests that nest a second ScopedDataDir. Anything but a
    // regular file counts as zero entries, and continuation lines are skipped because they do not
    // start with a bracket.
    static int entries(const testing::ScopedDataDir& env) {
        std::error_code ec;
        const fs::path path = env.data() / "loi.log";
        std::istringstream in(fs::is_regular_file(path, ec) ? read_file(path) : std::string());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] == '[') ++n;
        return n;
    }

    std::optional<testing::ScopedEnv> m_tz;
    testing::ScopedDataDir m_env;
    Clock::time_point m_now;
};

TEST_F(ErrlogTest, RepeatsOfOneKindAndMessageWithinTwoMinutesAreDropped) {
    struct Case {
        const char* name;
        const char* kind1;
        const char* kind2;
        std::chrono::seconds gap;
        int expected;
    };
    // The window is half open: at 119 s the repeat is dropped, at 120 s it is written. The kind is
    // part of the key, so warn and err do not silence each other, and crashes are exempt.
    const Case cases[] = {
        {"same warning 30 s apart", "warn", "warn", 30s, 1},   {"same warning 119 s apart", "warn", "warn", 119s, 1},
        {"same warning 120 s apart", "warn", "warn", 120s, 2}, {"same warning 121 s apart", "warn", "warn", 121s, 2},
        {"same message, warn then err", "warn", "err", 0s, 2}, {"two crashes within a second", "crash", "crash", 0s, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the count starts from an empty log.
        testing::ScopedDataDir env;
        errlog::detail::reset_for_tests();
        errlog::write(c.kind1, "Không mở được file: x.dxf");
        m_now += c.gap;
        errlog::write(c.kind2, "Không mở được file: x.dxf");
        std::istringstream in(read_file(env.data() / "loi.log"));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] == '[') ++n;
        EXPECT_EQ(n, c.expected);
    }
}

TEST_F(ErrlogTest, FirstEntryOfARunCarriesTheHeaderAndEntriesHaveTheirExactForm) {
    // Trailing blanks are treated differently: the message keeps its two spaces, while the trace
    // loses its trailing spaces and blank lines. Each trace line gets four more spaces of indent,
    // so "  at a()" comes out with six.
    errlog::write("err", "Hai dòng\ndòng hai",
                  errlog::FailureDetails{"dovivi::Error", "hỏng  ", "  at a()\n  at b()  \n\n"}, "C:\\bản vẽ\\a.dxf");
    m_now += 5s;
    errlog::write("info", "xong");
    // An empty file name must produce no "File đang mở" line, just like an omitted one.
    errlog::write("warn", "cảnh báo", std::nullopt, "");

    const std::string text = log();
#ifdef _WIN32
    const std::string os_re = "Windows \\d+\\.\\d+\\.\\d+";
#else
    const std::string os_re = "Linux [^\n·]+";
#endif
    const std::string header_re =
        "\n===== DI Dovivi 1\\.0\\.4 · " + os_re + " · [^\n·]+ · mở lúc 2025-03-07 14:05:09 =====\n";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("^" + header_re))) << text;
    // Comparing everything after the header also proves that the later entries did not write a
    // second one.
    EXPECT_EQ(text.substr(static_cast<std::size_t>(m.length(0))),
              "[2025-03-07 14:05:09] LỖI: Hai dòng\n"
              "dòng hai\n"
              "    File đang mở: C:\\bản vẽ\\a.dxf\n"
              "    dovivi::Error: hỏng  \n"
              "      at a()\n"
              "      at b()\n"
              "[2025-03-07 14:05:14] INFO: xong\n"
              "[2025-03-07 14:05:14] CẢNH BÁO: cảnh báo\n");
}

TEST_F(ErrlogTest, DetailsOfACaughtFailureNameItsType) {
    try {
        throw Error("Tệp hỏng");
    } catch (...) {
        auto d = errlog::details_of(std::current_exception());
        EXPECT_EQ(d.type, "dovivi::Error");
        EXPECT_EQ(d.message, "Tệp hỏng");
    }
    try {
        // An int carries no message or class to report, so the type falls back to a fixed word.
        throw 42;
    } catch (...) {
        EXPECT_EQ(errlog::details_of(std::current_exception()).type, "unknown");
    }
}

TEST_F(ErrlogTest, RotatesOnlyALogLargerThanTheLimitAndKeepsOneGeneration) {
    errlog::write("err", "đầu tiên");
    const fs::path path = m_env.data() / "loi.log";
    const fs::path old = m_env.data() / "loi.cu.log";

    // Appends filler up to an exact size. The size must not be below the current one, or the
    // unsigned subtraction wraps to a huge length.
    auto pad_to = [&](std::uintmax_t size) {
        std::uintmax_t have = fs::file_size(path);
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(size - have, 'x');
    };

    // The size is tested before the entry is added: a log of exactly MAX_BYTES is not rotated, and
    // the entry then carries it past the limit.
    pad_to(errlog::MAX_BYTES);
    errlog::write("err", "vừa đủ");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_GT(fs::file_size(path), errlog::MAX_BYTES);

    // An earlier generation is already in place, so the rotation has to overwrite it rather than
    // fail or keep both.
    std::ofstream(old) << "older generation";
    fs::resize_file(path, errlog::MAX_BYTES + 1);
    const std::string before = read_file(path);
    errlog::write("err", "sau khi xoay");
    EXPECT_EQ(read_file(old), before);
    // The header was written earlier in this run, so the fresh log starts with the entry.
    EXPECT_EQ(log(), "[2025-03-07 14:05:09] LỖI: sau khi xoay\n");
}

TEST_F(ErrlogTest, AFullRepeatTableIsEmptiedSoASuppressedMessageReturns) {
    errlog::write("warn", "m0");
    errlog::write("warn", "m0");
    // m0 took the first key, so m1 to m499 bring the table to 500 keys.
    for (int i = 1; i < static_cast<int>(errlog::REPEAT_LIMIT); ++i) errlog::write("warn", "m" + std::to_string(i));
    errlog::write("warn", "m0");  // 500 keys: still suppressed
    EXPECT_EQ(entries(), 500);
    errlog::write("warn", "m500");  // the 501st key empties the table
    // Written again although no time has passed, because the table was emptied: 500 entries plus
    // m500 plus this one make 502.
    errlog::write("warn", "m0");
    EXPECT_EQ(entries(), 502);
}

TEST_F(ErrlogTest, EntriesFromManyThreadsNeverInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each message is unique, since a repeat within the frozen clock's window would be dropped
        // and the total would fall short of 4 × 50 = 200.
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                errlog::write("err", "luồng " + std::to_string(t) + " số " + std::to_string(i),
                              errlog::FailureDetails{"T", "chi tiết", ""}, "a.dxf");
        });
    }
    for (auto& th : threads) th.join();

    std::istringstream in(log());
    std::string line;
    std::getline(in, line);  // the empty line before the header
    std::getline(in, line);  // the header
    int n = 0;
    const std::regex entry(R"(\[2025-03-07 14:05:09\] LỖI: luồng \d số \d+)");
    // With an empty trace an entry is exactly three lines, so a line from another thread in
    // between breaks one of the matches.
    while (std::getline(in, line)) {
        ASSERT_TRUE(std::regex_match(line, entry)) << line;
        ASSERT_TRUE(std::getline(in, line));
        ASSERT_EQ(line, "    File đang mở: a.dxf");
        ASSERT_TRUE(std::getline(in, line));
        ASSERT_EQ(line, "    T: chi tiết");
        ++n;
    }
    EXPECT_EQ(n, 200);
}

TEST_F(ErrlogTest, AnUnwritableDataFolderLosesTheEntrySilently) {
    testing::ScopedDataDir blocked;
    const std::string content = "a file where the folder should be";
    // A regular file with the data folder's name makes it impossible to create the folder.
    std::ofstream(blocked.root() / "do2vur") << content;
    // Both are noexcept: what they must not do is disturb what stands in the folder's place.
    EXPECT_FALSE(errlog::write("err", "mất"));
    errlog::open_folder();
    EXPECT_TRUE(fs::is_regular_file(blocked.root() / "do2vur"));
    EXPECT_EQ(read_file(blocked.root() / "do2vur"), content);
}

// Whatever stands in the log's place (a folder, a FIFO, a full disk), the entry is reported
// lost at once, the thing is left as it was, and the same message is written once it can be.
TEST_F(ErrlogTest, AnEntryThatCannotBeWrittenIsReportedWithoutWaitingAndTriedAgain) {
    // block sets up the obstacle at the log's path; the loop below takes it away again.
    struct Row {
        const char* why;
        std::function<void(const fs::path& log)> block;
    };
    std::vector<Row> rows = {{"a folder named loi.log", [](const fs::path& log) { fs::create_directories(log); }}};
#ifndef _WIN32
    // Declared outside the rows because the lambdas capture them by reference and the loop has to
    // release them after the write.
    int reader = -1;
    std::optional<testing::FileSizeLimit> full;
    // Opening a FIFO for writing normally blocks until a reader appears, so a careless open would
    // hang here.
    rows.push_back({"a FIFO nobody reads", [](const fs::path& log) { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }});
    // With a reader present even a non-blocking open succeeds, so only a look at the file's kind
    // can refuse it. O_NONBLOCK lets this end open without a writer.
    rows.push_back({"a FIFO with a reader", [&](const fs::path& log) {
                        ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
                        reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
                    }});
    rows.push_back({"a full disk", [&](const fs::path& log) {
                        fs::create_directories(log.parent_path());
                        // The empty log exists before the limit of zero bytes applies, so it is
                        // the write that fails and not the creation.
                        std::ofstream{log};
                        full.emplace(0);
                    }});
#endif
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        testing::ScopedDataDir env;
        errlog::detail::reset_for_tests();
        const fs::path log = errlog::log_path();
        r.block(log);
        // symlink_status does not follow links, so this is the kind of the obstacle itself,
        // compared again after the failed write.
        const auto kind = fs::symlink_status(log).type();
        EXPECT_FALSE(errlog::write("err", "Không mở được file: x.dxf"));
#ifndef _WIN32
        // The limit has to be lifted before the retry below, which must succeed.
        full.reset();
        if (reader >= 0) {
            char byte;
            // Zero means end of file: nothing was written and no writer still holds the FIFO. A
            // stray byte would return 1.
            EXPECT_EQ(::read(reader, &byte, 1), 0) << "an entry went into the FIFO";
            ::close(reader);
            reader = -1;
        }
#endif
        EXPECT_EQ(fs::symlink_status(log).type(), kind);
        // Only the full-disk row gets here; not even part of the header may remain.
        if (kind == fs::file_type::regular) {
            EXPECT_EQ(fs::file_size(log), 0u);
        }

        fs::remove(log);
        // The clock has not moved, so this would be dropped as a repeat if the failed attempt had
        // been remembered. The header must likewise still be due.
        EXPECT_TRUE(errlog::write("err", "Không mở được file: x.dxf"));
        EXPECT_EQ(entries(env), 1);
        EXPECT_TRUE(read_file(log).starts_with("\n===== "));
    }
}

#ifndef _WIN32
// open_folder starts the desktop's opener; a stand-in on PATH records what it was given.
class OpenFolderTest : public ErrlogTest {
  protected:
    void SetUp() override {
        ErrlogTest::SetUp();
        m_bin = m_env.root() / "bin";
        m_record = m_env.root() / "opened.txt";
        fs::create_directories(m_bin);
        {
            // The script writes to a .part file and renames it, so opened() cannot see a
            // half-written record.
            std::ofstream script(m_bin / "xdg-open");
            script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << m_record.string() << ".part\"\nmv \""
                   << m_record.string() << ".part\" \"" << m_record.string() << "\"\n";
        }
        fs::permissions(m_bin / "xdg-open", fs::perms::owner_all);
        if (const char* p = std::getenv("PATH")) m_old_path = p;
        testing::set_env("PATH", (m_bin.string() + ":" + m_old_path).c_str());
    }
    void TearDown() override {
        testing::set_env("PATH", m_old_path.c_str());
        ErrlogTest::TearDown();
    }
    // The opener runs as a separate process, so this polls for its record for up to 500 × 10 ms,
    // about five seconds.
    std::string opened() const {
        for (int i = 0; i < 500 && !fs::exists(m_record); ++i) std::this_thread::sleep_for(10ms);
        return fs::exists(m_record) ? read_file(m_record) : std::string("(nothing opened)");
    }

    fs::path m_bin;
    fs::path m_record;
    std::string m_old_path;
};

TEST_F(OpenFolderTest, OpensTheDataFolderWhenThereIsNoLogYet) {
    errlog::open_folder();
    EXPECT_EQ(opened(), m_env.data().string() + "\n");
}

TEST_F(OpenFolderTest, OpensTheFolderHoldingTheLog) {
    errlog::write("err", "x");
    errlog::open_folder();
    // The argument is the folder, not loi.log itself; the newline comes from the script's printf.
    EXPECT_EQ(opened(), m_env.data().string() + "\n");
}
#endif

}  // namespace
}  // namespace dovivi
