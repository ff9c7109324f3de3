// didovivi-cli against hostile files and careless arguments, as a real child process: damaged
// settings, outputs that would overwrite the drawing, size limits, FIFOs and folders as
// input, numbers JSON cannot hold, drawings no coordinate system can place, and the help it
// gives about itself.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/platform/files.hpp"
#include "core/store/settings.hpp"
#include "support/address_space_limit.hpp"
#include "support/cli_run.hpp"
#include "support/file_size_limit.hpp"
#include "support/links.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using testing::run_cli;
using testing::ScopedDataDir;

// The whole fixture tree, unlike the constant of the same name in cli_info_test.cpp, which points
// at its app folder. Each sits in an unnamed namespace, so they do not clash. PARCELS is built
// from DATA and must stay below it, since constants in one source file are initialised from top to
// bottom.
const fs::path DATA = fs::path(DOVIVI_TEST_DATA);
const fs::path PARCELS = DATA / "render" / "parcels.dxf";

// Gives a test its own copy of a fixture, so that a run which overwrites its input cannot damage
// the source tree. copy_file throws if the name is already taken, so a test must use a new name
// for each copy.
fs::path copy_in(const ScopedDataDir& env, const fs::path& from, const std::string& name) {
    const fs::path to = env.root() / name;
    fs::copy_file(from, to);
    return to;
}

TEST(CliSafety, DeeplyNestedSettingsReadAsAFirstRunInEveryCommand) {
    ScopedDataDir env;
    const fs::path drawing = copy_in(env, PARCELS, "parcels.dxf");
    constexpr int DEPTH = 60000;  // far past any stack's worth of recursion
    // The brackets are balanced, so this is valid JSON: it is the depth and not a syntax error
    // that the reader has to cope with.
    const std::string deep = std::string(DEPTH, '[') + std::string(DEPTH, ']');
    fs::create_directories(env.data());
    // The deep value is placed both under the key of this very drawing and in last_crs, so a
    // command meets it whichever of the two it looks up. The key is passed through JSON's dump
    // because a path may hold characters, such as a backslash, that need escaping.
    std::ofstream(env.data() / "settings.json") << "{\"files\": {" << nlohmann::json(detail::file_key(drawing)).dump()
                                                << ": {\"mode\": " << deep << "}}, \"last_crs\": " << deep << "}";
    const std::vector<std::vector<std::string>> runs = {
        {"info", drawing.string()},
        {"export", drawing.string(), (env.root() / "a.kml").string()},
        {"render", drawing.string(), (env.root() / "a.png").string(), "--size", "200x100"},
        {"pdf", drawing.string(), (env.root() / "a.pdf").string()},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        const auto r = run_cli(env.root(), args);
        // A stack overflow kills the child with a signal, which is why the signal is checked apart
        // from the exit code.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.code, 0) << r.err;
    }
}

TEST(CliSafety, RefusesAnOutputThatIsTheDrawingOrOfTheWrongKind) {
    ScopedDataDir env;
    const fs::path dxf = copy_in(env, PARCELS, "ban ve.dxf");
    const fs::path ztd = copy_in(env, DATA / "app" / "sample_sheet.ztd", "du an.ztd");
    // Symbolic links cannot be made everywhere. The result is kept so that the row using the link
    // is added only when it exists.
    const bool linked = testing::make_symlink(dxf, env.root() / "link.dxf");
    // A hard link is a second name for the same file with nothing in the path to show it, so
    // comparing or resolving paths is not enough to recognise the drawing.
    fs::create_hard_link(ztd, env.root() / "hard.ztd");
    fs::create_directory(env.root() / "sub");
    // Taken before any run, so that the comparison at the end shows that no refused command
    // touched its input.
    const std::string dxf_bytes = read_file(dxf), ztd_bytes = read_file(ztd);

    const std::string same = "File kết quả trùng với file bản vẽ đang đọc: ";
    const std::string other = ". Hãy chọn tên file khác.\n";
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    // The first three rows reach the drawing by its own name, by a detour through sub/.. and by
    // the hard link, and the message repeats the path as typed, not a tidied form. Exporting to a
    // .dxf name would also be the wrong kind, yet the expected message is about the same file, so
    // that check has to come first. The other rows have a free name with the wrong ending or none.
    std::vector<Row> rows = {
        {{"export", dxf.string(), dxf.string()}, same + dxf.string() + other},
        {{"render", dxf.string(), (env.root() / "sub" / ".." / "ban ve.dxf").string()},
         same + (env.root() / "sub" / ".." / "ban ve.dxf").string() + other},
        {{"save", ztd.string(), (env.root() / "hard.ztd").string()}, same + (env.root() / "hard.ztd").string() + other},
        {{"pdf", dxf.string(), (env.root() / "out.png").string()},
         "Tên file kết quả phải có đuôi .pdf: " + (env.root() / "out.png").string() + "\n"},
        {{"export", dxf.string(), (env.root() / "out.pdf").string()},
         "Tên file kết quả phải có đuôi .kmz hoặc .kml: " + (env.root() / "out.pdf").string() + "\n"},
        {{"render", dxf.string(), (env.root() / "out").string()},
         "Tên file kết quả phải có đuôi .png: " + (env.root() / "out").string() + "\n"},
        {{"save", dxf.string(), (env.root() / "out.kmz").string()},
         "Tên file kết quả phải có đuôi .ztd: " + (env.root() / "out.kmz").string() + "\n"},
    };
    if (linked)
        rows.push_back({{"pdf", dxf.string(), (env.root() / "link.dxf").string()},
                        same + (env.root() / "link.dxf").string() + other});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[2]);
        const auto r = run_cli(env.root(), row.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, row.err);
    }
    // Compares contents and not just existence, since a file that was truncated or rewritten in
    // place would still be there.
    EXPECT_EQ(read_file(dxf), dxf_bytes);
    EXPECT_EQ(read_file(ztd), ztd_bytes);
    for (const char* name : {"out.png", "out.pdf", "out", "out.kmz"}) EXPECT_FALSE(fs::exists(env.root() / name));

    // The extension is compared in any case.
    const auto upper =
        run_cli(env.root(), {"render", dxf.string(), (env.root() / "A.PNG").string(), "--size", "50x50"});
    EXPECT_EQ(upper.code, 0) << upper.err;
}

TEST(CliSafety, AFileSizeLimitEndsInAMessageAndLeavesNoTemporaryFile) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no per-process file size limit to stand in for a full disk";
#endif
    ScopedDataDir env;
    const fs::path drawing = copy_in(env, DATA / "app" / "sample_sheet.ztd", "sheet.ztd");
    const fs::path out = env.root() / "out";
    fs::create_directory(out);
    // One row for each command that writes a file, because each has its own output format and all
    // must fail in the same way. file is the bare name, used to rebuild the path the message must
    // contain.
    const struct {
        std::vector<std::string> args;
        std::string file;
    } rows[] = {
        {{"render", drawing.string(), (out / "a.png").string(), "--size", "1000x1000"}, "a.png"},
        {{"pdf", drawing.string(), (out / "a.pdf").string()}, "a.pdf"},
        {{"export", drawing.string(), (out / "a.kmz").string(), "--text"}, "a.kmz"},
        {{"save", drawing.string(), (out / "a.ztd").string()}, "a.ztd"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0]);
        // The limit of 1024 bytes is below the size of every output here. On POSIX systems, going
        // past such a limit sends SIGXFSZ, which by default ends the process, so a signal of 0
        // shows that the tool turned it into an ordinary write error.
        const auto r = run_cli(env.root(), row.args, testing::CliOptions().limit_file_size(1024));
        EXPECT_EQ(r.signal, 0) << "killed by a signal";
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("Không ghi được file " + (out / row.file).string() +
                             ": file vượt quá giới hạn kích thước cho phép."),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(out / row.file));
    }
    // Checked once after all rows: a temporary file left by any of the four commands would show up
    // here.
    EXPECT_EQ(testing::temp_files_in(out), std::vector<std::string>{});

    // The cache write of a drawing fails the same way, silently: the command still succeeds.
    const fs::path dxf = copy_in(env, DATA / "app" / "two_parcels.dxf", "two.dxf");
    // This uses a DXF because the point is the cache copy made after reading it. The cache is a
    // convenience, so failing to write it must change neither the exit code nor leave a partial
    // file behind.
    const auto r = run_cli(env.root(), {"info", dxf.string()}, testing::CliOptions().limit_file_size(1024));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(testing::temp_files_in(env.data() / "cache"), std::vector<std::string>{});
}

TEST(CliSafety, RunningOutOfMemoryFailsTheWholeReadInVietnameseAndWritesNothing) {
    // The limit cannot be imposed on every platform or build. unusable gives the reason as text,
    // or null when the test can run.
    if (const char* why = testing::AddressSpaceLimit::unusable()) GTEST_SKIP() << why;
    ScopedDataDir env;
    // 400,000 points: 20 MB of DXF, which takes about 320 MB of address space to read.
    const fs::path drawing = env.root() / "points.dxf";
    {
        std::string text = "0\nSECTION\n2\nENTITIES\n";
        char line[96];
        for (int i = 0; i < 400000; ++i) {
            // One record is 50 bytes, well inside the buffer: 400,000 × 50 = 20,000,000. snprintf
            // returns the length without the final zero, which is exactly what append needs. The
            // points form a grid 1000 wide and 400 high, so the numbers keep the same width
            // throughout. The text lives in its own block and is freed before the limited runs
            // start.
            const int n = std::snprintf(line, sizeof line, "0\nPOINT\n8\nMOC\n10\n%.3f\n20\n%.3f\n30\n0.0\n",
                                        500000 + (i % 1000) * 1.5, 2e6 + (i / 1000) * 1.5);
            text.append(line, static_cast<std::size_t>(n));
        }
        text += "0\nENDSEC\n0\nEOF\n";
        std::ofstream(drawing, std::ios::binary) << text;
    }
    const fs::path out = env.root() / "out";
    fs::create_directory(out);
    const struct {
        std::vector<std::string> args;
        const char* file;  // what the command would write, if anything
    } rows[] = {
        {{"info", drawing.string(), "--no-cache"}, nullptr},
        {{"dump", drawing.string(), "--no-cache"}, nullptr},
        {{"save", drawing.string(), (out / "a.ztd").string(), "--no-cache", "--wgs84"}, "a.ztd"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0]);
        // Declared outside the inner block so that the result outlives the limit. The limit is
        // lifted when that block ends, and the checks below run with normal memory.
        testing::CliResult r;
        {
            // Far below what the read takes, far above the few dozen megabytes the tool starts in.
            const testing::AddressSpaceLimit limit(150u << 20, 64u << 20);
            r = run_cli(env.root(), row.args);
        }
        EXPECT_EQ(r.signal, 0) << "killed by a signal";
        EXPECT_EQ(r.code, 1);
        // The amount of memory named in the message is left open, because it depends on the
        // reader's own estimate.
        EXPECT_TRUE(r.err.starts_with("Không mở được file: Không đủ bộ nhớ để đọc bản vẽ này (cần khoảng ")) << r.err;
        // A read that runs out of memory must not fall back to the features it already has: a
        // shortened dump or summary would look like a complete one.
        EXPECT_TRUE(r.out.empty()) << "no smaller drawing: " << r.out.substr(0, 200);
        if (row.file) {
            EXPECT_FALSE(fs::exists(out / row.file));
        }
    }
    EXPECT_EQ(testing::temp_files_in(out), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(env.data() / "cache") && !fs::is_empty(env.data() / "cache"));
}

TEST(CliSafety, RefusesAFifoOrAFolderAsInputWithoutWaiting) {
    ScopedDataDir env;
    // The folder has a supported extension, so a check of the name lets it through and the kind of
    // file has to be looked at.
    const fs::path folder = env.root() / "x.ztd";
    fs::create_directory(folder);
    struct Row {
        fs::path input;
        std::string reason;
    };
    std::vector<Row> rows{{folder, "đây là một thư mục, không phải file."}};
#ifndef _WIN32  // Windows has no FIFO in its file system
    // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
    // so here, so a tool that opened it before checking its type would hang the test instead of
    // failing it.
    const fs::path fifo = env.root() / "pipe.dxf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    rows.push_back({fifo, "không phải file thông thường (FIFO, thiết bị…)."});
#endif
    for (const auto& row : rows) {
        for (const char* command : {"info", "dump"}) {
            SCOPED_TRACE(std::string(command) + " " + row.input.string());
            const auto r = run_cli(env.root(), {command, row.input.string()});
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err,
                      "Không mở được file: Không đọc được file " + row.input.string() + ": " + row.reason + "\n");
        }
    }
}

// Renaming over a file needs only the folder's permission: a file the user made read-only
// must refuse the save all the same, also for root, who could write it.
TEST(CliSafety, AReadOnlyOutputIsRefusedAndKeptAsItWas) {
    ScopedDataDir env;
    const fs::path drawing = copy_in(env, DATA / "app" / "two_parcels.dxf", "s.dxf");
    const fs::path out = copy_in(env, DATA / "app" / "sample_sheet.ztd", "k.ztd");
    // permissions replaces the whole mode by default, which takes away the owner's write
    // permission as well.
    fs::permissions(out, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = read_file(out);

    const auto r = run_cli(env.root(), {"save", drawing.string(), out.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Không ghi được file " + out.string() + ": file chỉ đọc, không ghi đè lên được.\n"),
              std::string::npos)
        << r.err;
    // Written as a comparison inside EXPECT_TRUE so that a failure does not print two binary
    // files.
    EXPECT_TRUE(read_file(out) == before) << "the read-only file was changed";
    // The mode is compared too, since a replacement file with the same contents could come with
    // other permissions.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(testing::temp_files_in(env.root()), std::vector<std::string>{});
}

// A run killed while writing the cache leaves a whole drawing's worth of temporary file; the
// next run removes it, and leaves one that another run is writing right now.
TEST(CliSafety, TheNextRunRemovesTheTemporaryFilesOfAKilledOne) {
    ScopedDataDir env;
    const fs::path drawing = copy_in(env, DATA / "app" / "two_parcels.dxf", "s.dxf");
    const fs::path cache = env.data() / "cache";
    fs::create_directories(cache);
    // The two names differ only in their last hexadecimal part, so nothing in the name tells the
    // leftover from the file in use. The age is what separates them.
    const fs::path killed = cache / "0123456789abcdef_1_2_v6.ztd.89abcdef01234567.tmp";
    const fs::path live = cache / "0123456789abcdef_1_2_v6.ztd.0123456789abcdef.tmp";
    std::ofstream(killed) << std::string(4096, 'k');
    std::ofstream(live) << "đang ghi";
    // Has to follow the write above, which would otherwise set the time back to now. Three hours
    // makes the first file old, while the second keeps its fresh time.
    fs::last_write_time(killed, fs::file_time_type::clock::now() - std::chrono::hours(3));

    const auto r = run_cli(env.root(), {"info", drawing.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(live));
}

// "--" ends the options, so that a file whose name begins with "-" can be named; an option
// given twice is named, not half obeyed; a usage line shows every part of the command.
TEST(CliSafety, DoubleDashEndsTheOptionsAndARepeatedOptionIsNamed) {
    ScopedDataDir env;
    copy_in(env, DATA / "app" / "two_parcels.dxf", "-s.dxf");
    const fs::path here = fs::current_path();
    // The working directory belongs to the whole process and the child starts in it. It is put
    // back after the loop, which uses only EXPECT checks and so is not left early by a failed one.
    fs::current_path(env.root());  // the names below are relative, as typed
    // After "--", words count as operands even when they look like options, so --text becomes a
    // third operand of export and is reported as surplus. The two spellings "--province X" and
    // "--province=X" count as the same option, and a repeat is refused even if the value is
    // identical, as with --paper A4, or if the option takes no value, as with --fill.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;  // the whole of standard error, when the run fails
    } rows[] = {
        {{"info", "--", "-s.dxf"}, 0, ""},
        {{"save", "--province", "Hà Nội", "--", "-s.dxf", "-k.ztd"}, 0, ""},
        {{"export", "-s.dxf", "a.kmz", "--", "--text"}, 1, "Thừa tham số: --text\n"},
        {{"info", "-s.dxf"},
         1,
         "Tham số không hợp lệ: -s.dxf\nCách dùng: didovivi-cli info FILE [tọa độ] [--no-cache]\n"},
        {{"coord", "--bogus"},
         1,
         "Tham số không hợp lệ: --bogus\nCách dùng: didovivi-cli coord [tọa độ] [--inverse] [X Y]\n"},
        {{"info", "--no-cache", "--no-cache", "--", "-s.dxf"},
         1,
         "Tùy chọn --no-cache được ghi hai lần: mỗi tùy chọn chỉ ghi một lần.\n"
         "Cách dùng: didovivi-cli info FILE [tọa độ] [--no-cache]\n"},
        {{"save", "--province", "Hà Nội", "-s.dxf", "b.ztd", "--province=Nghệ An"},
         1,
         "Tùy chọn --province được ghi hai lần: mỗi tùy chọn chỉ ghi một lần.\n"},
        {{"pdf", "-s.dxf", "c.pdf", "--paper", "A4", "--paper", "A4"},
         1,
         "Tùy chọn --paper được ghi hai lần: mỗi tùy chọn chỉ ghi một lần.\n"},
        {{"render", "-s.dxf", "d.png", "--fill", "--fill"},
         1,
         "Tùy chọn --fill được ghi hai lần: mỗi tùy chọn chỉ ghi một lần.\n"},
    };
    for (const auto& row : rows) {
        std::string line;
        for (const auto& a : row.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = run_cli(env.root(), row.args);
        EXPECT_EQ(r.code, row.code) << r.err;
        // Standard error is compared only for failing rows, because a successful run may still
        // print notes there.
        if (row.code != 0) {
            EXPECT_EQ(r.err, row.err);
        }
    }
    fs::current_path(here);
    // Shows that the second row really wrote to a name beginning with a dash, and did not just
    // exit with 0.
    EXPECT_TRUE(fs::is_regular_file(env.root() / "-k.ztd"));
    for (const char* name : {"a.kmz", "b.ztd", "c.pdf", "d.png"}) EXPECT_FALSE(fs::exists(env.root() / name)) << name;
}

TEST(CliSafety, DumpWritesNullForNumbersJsonCannotHold) {
    ScopedDataDir env;
    const auto r = run_cli(env.root(), {"dump", (DATA / "ztd" / "crafted" / "nonfinite_numbers.ztd").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    // Walks the output from newline to newline. Text after the last newline would be left out, so
    // the count below also catches a final line that lacks its ending.
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(nlohmann::json::parse(r.out.substr(start, nl - start)));  // throws on NaN
    ASSERT_EQ(lines.size(), 2u);
    // Null replaces only the number that cannot be written: [null, 1.5] keeps its y, and the point
    // itself stays in the list, so positions and point counts still match the drawing.
    EXPECT_EQ(lines[0]["coords"], nlohmann::json::parse("[[null, 1.5], [null, null], [2.0, 3.0]]"));
    EXPECT_TRUE(lines[1]["height"].is_null());
}

TEST(CliSafety, EveryCommandThatPlacesTheDrawingRefusesCoordinatesOffTheEarth) {
    ScopedDataDir env;
    const std::string huge = (DATA / "ztd" / "crafted" / "huge_coordinates.ztd").string();
    // These commands take different routes to a position on the map, so each one has to meet the
    // check for itself. The basemap is given once without marks and once with them, and in neither
    // case may the complaint be about its name.
    const std::vector<std::vector<std::string>> runs = {
        {"preview", huge},
        {"export", huge, (env.root() / "a.kmz").string(), "--text"},
        {"align", huge, "--meridian", "105"},
        {"render", huge, (env.root() / "a.png").string(), "--basemap", "ve tinh"},
        {"pdf", huge, (env.root() / "a.pdf").string(), "--basemap", "Vệ tinh"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        const auto r = run_cli(env.root(), args);
        EXPECT_EQ(r.code, 1);
        // Only the start of the message is fixed, because the detail after it may differ between
        // commands.
        EXPECT_TRUE(r.err.starts_with("Lỗi tọa độ: ")) << r.err;
    }
    // The refusal has to come before any output file is created.
    EXPECT_FALSE(fs::exists(env.root() / "a.kmz"));
    EXPECT_FALSE(fs::exists(env.root() / "a.png"));
    EXPECT_FALSE(fs::exists(env.root() / "a.pdf"));
}

TEST(CliSafety, EveryCommandExplainsItselfAndTheToolGivesItsVersion) {
    ScopedDataDir env;
    const auto version = run_cli(env.root(), {"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("didovivi-cli \\d+\\.\\d+\\.\\d+\n"))) << version.out;

    const auto all = run_cli(env.root(), {"--help"});
    EXPECT_EQ(all.code, 0);
    for (const char* command : {"info", "dump", "coord", "align", "export", "save", "preview", "render", "pdf"}) {
        SCOPED_TRACE(command);
        // The newline and two spaces before the name, and the space after it, tie the match to an
        // entry in the command list, so a mention of the word in running text does not count.
        EXPECT_NE(all.out.find(std::string("\n  ") + command + " "), std::string::npos);
        const auto r = run_cli(env.root(), {command, "--help"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out.starts_with(std::string("Cách dùng: didovivi-cli ") + command + " ")) << r.out;
        // size counts bytes, and accented Vietnamese letters take two or three each, so this is a
        // low bar meant only to catch help that stops after its usage line.
        EXPECT_GT(r.out.size(), 150u);  // more than the usage line
    }
    // The basemap names, which hold spaces and marks, are listed where they are taken.
    for (const char* command : {"render", "pdf"}) {
        // Uses the short form -h, so the test also covers that spelling of --help.
        const auto r = run_cli(env.root(), {command, "-h"});
        for (const char* name : {"\"Vệ tinh\"", "\"Vệ tinh + nhãn\"", "\"Bản đồ đường\""})
            EXPECT_NE(r.out.find(name), std::string::npos) << command << " " << name;
    }
}

TEST(CliSafety, CoordSaysWhichMeridianItUsedWhenNoneWasChosen) {
    ScopedDataDir env;
    const auto r = run_cli(env.root(), {"coord", "500000", "2324000"});
    EXPECT_EQ(r.code, 0);
    // Latitude comes first. An easting of 500,000 lies on the central meridian of a VN-2000 zone,
    // so the result is close to 105. It is not exactly 105 because of the datum shift to WGS84.
    EXPECT_EQ(r.out, "21.0094604, 105.0018843\n");
    // The note goes to standard error so that a script reading standard output gets nothing but
    // the coordinates. Once a meridian is given, the note must disappear, as the last check shows.
    EXPECT_EQ(r.err,
              "Chưa chọn tọa độ: dùng VN-2000 múi 3°, kinh tuyến trục 105°00' (chọn bằng --province, --zone, "
              "--wgs84 hoặc --meridian).\n");
    EXPECT_EQ(run_cli(env.root(), {"coord", "--meridian", "105", "500000", "2324000"}).err, "");
}

TEST(CliSafety, TimingsLineUpInColumns) {
    ScopedDataDir env;
    const auto r = run_cli(env.root(), {"export", PARCELS.string(), (env.root() / "a.kmz").string(), "--province",
                                        "Hà Nội", "--timings", "--no-cache"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Every stage line ends its number at the same character column.
    std::vector<std::size_t> ends;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.err.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = r.err.substr(start, nl - start);
        // Only lines that end in a number of seconds are stages; other notes on standard error are
        // passed over.
        if (!line.ends_with(" s")) continue;
        std::size_t chars = 0;
        // Counts characters instead of bytes by skipping UTF-8 continuation bytes, whose top two
        // bits are 10. "Đọc" is 6 bytes but counts as 3, so padding computed from byte lengths
        // would show up as uneven columns.
        for (char c : line) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        ends.push_back(chars);
    }
    // An ASSERT, because front() below needs at least one entry. The fixed count also fails the
    // test if a stage is dropped or added.
    ASSERT_EQ(ends.size(), 5u) << r.err;
    // As all these lines end in " s", equal lengths mean that the numbers end in the same column.
    for (std::size_t e : ends) EXPECT_EQ(e, ends.front()) << r.err;
}

}  // namespace
}  // namespace dovivi
