#include "desktop/app/selftest.hpp"

#include <gtest/gtest.h>

#include "desktop/app/qt_text.hpp"
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <fstream>
#include <sstream>

#include "core/model/error.hpp"
#include "core/platform/files.hpp"
#include "support/scoped_env.hpp"

namespace dovivi::desktop {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class SelfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_files.dir = m_env.root() / "program";
        fs::create_directories(m_files.assets());
        for (const fs::path& p : {m_files.terms(), m_files.licenses(), m_files.guide(), m_files.app_ico()})
            std::ofstream(p) << "x";
    }
    dovivi::testing::ScopedDataDir m_env;
    ProgramFiles m_files;
};

TEST_F(SelfTest, ACompleteBuildPassesEveryCheck) {
    const fs::path report = m_env.root() / "report.txt";
    EXPECT_EQ(run_selftest(report, m_files), 0);
    const std::string text = read_file(report);
    const auto lines = lines_of(text);
    // The header and one line per check; this build has no unit-test framework check.
    ASSERT_EQ(lines.size(), 20u) << text;
    EXPECT_EQ(lines[0], "TAT CA OK");
    EXPECT_EQ(lines[3], "OK   import cairo");
    EXPECT_EQ(lines[15], "OK   doc DXF + TCVN3: 2 doi tuong, chu: ['xã Nghi Trường']");
    // Longitude first, each number the shortest text that reads back to the same double.
    EXPECT_EQ(lines[16], "OK   VN-2000 -> WGS84: (105.70004400079584, 18.71238156453715)");
    EXPECT_TRUE(lines[17].starts_with("OK   xuat KML: ")) << lines[17];
    EXPECT_TRUE(lines[17].ends_with(" ky tu KML"));
    EXPECT_EQ(lines[18], "OK   ve Cairo");
    EXPECT_EQ(
        lines[19],
        "OK   tai lieu kem theo: ['DIEU_KHOAN_SU_DUNG.txt', 'THIRD_PARTY_LICENSES.txt', 'HUONG_DAN.html', 'app.ico']");
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_FALSE(fs::exists(m_env.data() / "loi.log"));
}

TEST_F(SelfTest, MissingDocumentsAreOnlyReported) {
    fs::remove(m_files.guide());
    const fs::path report = m_env.root() / "report.txt";
    EXPECT_EQ(run_selftest(report, m_files), 0);
    EXPECT_EQ(lines_of(read_file(report)).back(),
              "OK   tai lieu kem theo: ['DIEU_KHOAN_SU_DUNG.txt', 'THIRD_PARTY_LICENSES.txt', 'app.ico']");

    m_files.dir = m_env.root() / "empty";
    EXPECT_EQ(run_selftest(report, m_files), 0);
    EXPECT_EQ(lines_of(read_file(report)).back(), "OK   tai lieu kem theo");
}

TEST_F(SelfTest, AFailedCheckMarksTheRunAndTheNextOnesStillRun) {
    const std::vector<detail::SelfCheck> checks = {
        {"import cairo", [] { return std::string(); }},
        {"ve Cairo", []() -> std::string { throw Error("không tạo được bề mặt"); }},
        {"tai lieu kem theo", [] { return std::string("['app.ico']"); }},
    };
    const detail::SelfTestRun run = detail::run_checks(checks);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.report,
              "CO LOI\n"
              "OK   import cairo\n"
              "LOI  ve Cairo\n"
              "dovivi::Error: không tạo được bề mặt\n"
              "\n"
              "OK   tai lieu kem theo: ['app.ico']\n");
}

TEST_F(SelfTest, AReportThatCannotBeWrittenFailsTheRun) {
    const fs::path report = m_env.root() / "khong_co" / "report.txt";
    EXPECT_EQ(run_selftest(report, m_files), 1);
    EXPECT_FALSE(fs::exists(report));
}

// The program itself: no display and no Qt platform at all, so creating any window would end
// it with an error instead of a report.
TEST_F(SelfTest, TheProgramRunsItWithoutAWindowAndExitsWithItsCode) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("LOCALAPPDATA"), qpath(m_env.root()));
    // A report goes only to a regular file or a new one: a FIFO (or a device, /dev/full) in its
    // place stays what it is. A failed run says why on standard error.
    const std::string lost = "Không ghi được báo cáo tự kiểm tra: Không ghi được file ";
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    std::vector<Row> rows = {
        {{"--selftest", (m_env.root() / "r.txt").string()}, 0, ""},
        {{"--selftest", (m_env.root() / "khong_co" / "r.txt").string()},
         1,
         lost + (m_env.root() / "khong_co" / "r.txt").string() + ": thư mục không tồn tại.\n"},
        {{"--selftest"}, 1, "Thiếu đường dẫn file báo cáo: didovivi --selftest BÁO_CÁO\n"},
    };
#ifndef _WIN32  // Windows has no FIFOs
    const fs::path fifo = m_env.root() / "ong.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    rows.push_back(
        {{"--selftest", fifo.string()},
         1,
         lost + fifo.string() + ": không phải file thông thường (FIFO, thiết bị…), không ghi đè lên được.\n"});
#endif
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args.back());
        QStringList args;
        for (const std::string& a : r.args) args << QString::fromStdString(a);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(DOVIVI_DIDOVIVI), args);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), r.code);
        EXPECT_EQ(p.readAllStandardError().toStdString(), r.err);
    }
    EXPECT_TRUE(read_file(m_env.root() / "r.txt").starts_with("TAT CA OK\n"));
    EXPECT_FALSE(fs::exists(m_env.root() / "khong_co"));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_fifo(fifo));
#endif
    EXPECT_FALSE(fs::exists(m_env.data() / "loi.log"));
}

#ifndef _WIN32  // Windows has no file size limit to stand in for a full disk
// Past a file size limit the report's write fails like any other: the run says so with its
// code, the previous report stays whole and no temporary file is left beside it.
TEST_F(SelfTest, AFileSizeLimitFailsTheRunInsteadOfKillingIt) {
    const fs::path dir = m_env.root() / "limited";
    fs::create_directories(dir);
    const fs::path report = dir / "r.txt";
    std::ofstream(report) << "bao cao cu\n";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOCALAPPDATA"), qpath(m_env.root()));
    QProcess p;
    p.setProcessEnvironment(env);
    // What a shell with "ulimit -f" hands the program: the default disposition of SIGXFSZ,
    // which ends a process that writes past the limit.
    p.setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit lim{};
        getrlimit(RLIMIT_FSIZE, &lim);
        lim.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &lim);
    });
    p.start(QStringLiteral(DOVIVI_DIDOVIVI), {QStringLiteral("--selftest"), qpath(report)});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(read_file(report), "bao cao cu\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

#endif

}  // namespace
}  // namespace dovivi::desktop
