// didovivi-cli "info" and "dump" as a user runs them: a real child process, its output,
// its exit code and what it leaves in the data folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/loading.hpp"
#include "core/platform/files.hpp"
#include "core/readers/dxf_writer.hpp"
#include "support/scoped_env.hpp"

extern char** environ;

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using testing::ScopedDataDir;

const fs::path DATA = fs::path(DOVIVI_TEST_DATA) / "app";

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the tool with args, its output captured in files under dir.
CliRun run_cli(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), DOVIVI_CLI);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = dir / "cli.out";
    const fs::path err = dir / "cli.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    CliRun r;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        ADD_FAILURE() << "cannot start " << DOVIVI_CLI;
        return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

TEST(CliInfo, SummarisesAProject) {
    ScopedDataDir env;
    CliRun r = run_cli(env.root(), {"info", (DATA / "sample_sheet.ztd").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::regex expected(
        "Nguồn: ztd \\(file \\.ztd\\)\n"
        "Thời gian đọc: \\d+\\.\\d{3} s\n"
        "Số đối tượng: 33\n"
        "  polygon: 7\n"
        "  line: 2\n"
        "  text: 23\n"
        "  point: 1\n"
        "Số lớp: 8\n"
        "Phạm vi: x 587390\\.000 … 587516\\.000, y 2342606\\.000 … 2342700\\.000\n"
        "Làm sạch: [^\n]*\n[\\s\\S]*Tâm bản đồ: [^\n]*\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
    // The tool reads remembered choices but never writes them.
    EXPECT_FALSE(fs::exists(env.data() / "settings.json"));
}

TEST(CliDump, WritesOneJsonObjectPerFeatureInOrder) {
    ScopedDataDir env;
    CliRun r = run_cli(env.root(), {"dump", (DATA / "sample_sheet.ztd").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<nlohmann::ordered_json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::ordered_json::parse(line));
    ASSERT_EQ(lines.size(), 33U);
    EXPECT_EQ(
        r.out.substr(0, r.out.find('\n')),
        "{\"kind\": \"polygon\", \"layer\": \"RANH THUA\", \"coords\": [[587400.0, 2342612.0], [587424.0, 2342612.0], "
        "[587424.0, 2342644.0], [587400.0, 2342644.0], [587400.0, 2342612.0]], \"text\": \"\", \"color\": [0, 160, 0], "
        "\"height\": 0.0, \"labels\": [], \"source\": \"\", \"angle\": 0.0, \"anchor\": \"sw\", \"dash\": null, "
        "\"dash_screen\": false, \"holes\": null, \"hatch\": null}");
    const auto& pond = lines[24];
    EXPECT_EQ(pond["layer"], "MAT NUOC");
    EXPECT_EQ(pond["hatch"], nlohmann::ordered_json::array());
    EXPECT_EQ(pond["holes"].size(), 1U);
    EXPECT_EQ(lines[26]["dash"], nlohmann::ordered_json::parse("[6.0, -2.0]"));
    EXPECT_EQ(lines.back()["text"], "Xã Kim Chung, huyện Đông Anh, thành phố Hà Nội");
}

TEST(CliInfo, ReportsFailuresOnStandardErrorWithTheWindowsPrefix) {
    ScopedDataDir env;
    std::ofstream(env.root() / "notes.txt") << "x";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"info", (env.root() / "notes.txt").string()}, "Không mở được file: Chỉ hỗ trợ file .dgn, .dwg, .dxf, .ztd\n"},
        {{"dump", (env.root() / "notes.txt").string(), "--no-cache"},
         "Không mở được file: Chỉ hỗ trợ file .dgn, .dwg, .dxf, .ztd\n"},
        {{"info"}, "Thiếu tên file.\nCách dùng: didovivi-cli info FILE [--no-cache]\n"},
        {{"dump", "a.ztd", "--fast"}, "Tham số không hợp lệ: --fast\nCách dùng: didovivi-cli dump FILE [--no-cache]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        CliRun r = run_cli(env.root(), c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    CliRun missing = run_cli(env.root(), {"info", (env.root() / "không có.ztd").string()});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err.rfind("Không mở được file: ", 0), 0U) << missing.err;
}

TEST(CliInfo, UsesAndFillsTheCacheUnlessToldNot) {
    if (detail::reader_for(".dxf") == nullptr) GTEST_SKIP() << "no DXF reader in the table yet";
    ScopedDataDir env;
    const auto drawing = (env.root() / "plan.dxf").string();
    fs::copy_file(DATA / "two_parcels.dxf", drawing);
    auto source_line = [&](std::vector<std::string> args) {
        CliRun r = run_cli(env.root(), std::move(args));
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out.substr(0, r.out.find('\n'));
    };
    EXPECT_EQ(source_line({"info", drawing, "--no-cache"}), "Nguồn: file (file gốc)");
    EXPECT_FALSE(fs::exists(env.data() / "cache") && !fs::is_empty(env.data() / "cache"));
    EXPECT_EQ(source_line({"info", drawing}), "Nguồn: file (file gốc)");
    EXPECT_EQ(source_line({"info", drawing}), "Nguồn: cache (bộ nhớ đệm)");
    EXPECT_EQ(source_line({"info", "--no-cache", drawing}), "Nguồn: file (file gốc)");
    EXPECT_FALSE(fs::exists(env.data() / "settings.json"));
}

TEST(CliInfo, SaysOnStandardErrorWhatTheBlockLimitLeftOutAndNeverCachesTheCutDrawing) {
    // Seven levels of blocks that each insert the level below ten times: 10^8 lines from a
    // few kilobytes, far more than the reader expands.
    ScopedDataDir env;
    dxf::Writer w;
    w.begin_block("L0");
    for (int i = 0; i < 10; ++i) w.line({double(i), 0}, {double(i), 1});
    w.end_block();
    for (int level = 1; level <= 7; ++level) {
        w.begin_block("L" + std::to_string(level));
        for (int i = 0; i < 10; ++i) w.insert("L" + std::to_string(level - 1), {0, 2.0 * i});
        w.end_block();
    }
    w.insert("L7", {0, 0});
    const fs::path drawing = env.root() / "fanout.dxf";
    w.save(drawing);
    const std::regex warning("Bản vẽ lồng khối \\(block\\) quá nhiều: [0-9]+ đối tượng trong khối không được đọc\\.\n");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        CliRun r = run_cli(env.root(), {"info", drawing.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(std::regex_search(r.err, warning)) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Nguồn: file (file gốc)");
    }
}

}  // namespace
}  // namespace dovivi
