#include "core/platform/files.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/model/error.hpp"
#include "core/platform/platform.hpp"
#include "support/scoped_env.hpp"
#ifndef _WIN32
#include "core/platform/files_native.hpp"
#include "support/file_size_limit.hpp"
#endif

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::path_from_utf8;
using platform::path_to_utf8;

// The names of a folder's entries as UTF-8, as the system spells them.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(path_to_utf8(e.path().filename()));
    return out;
}

// The message of the Error f throws.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

// Every byte value, and both line ends: a text-mode stream anywhere on the way would show.
std::string all_bytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s + "\r\n\n\x1a";
}

TEST(Files, VietnameseNamesWithSpacesSurviveWritingReadingAndReplacing) {
    testing::ScopedDataDir tmp;
    const fs::path dir = tmp.root() / path_from_utf8("Bản đồ quy hoạch 2025");
    fs::create_directories(dir);
    const fs::path file = dir / path_from_utf8("thửa đất số 12 (bản cũ).dxf");

    write_file_atomic(file, all_bytes());
    EXPECT_EQ(read_file(file), all_bytes());

    write_file_atomic(file, "bản mới");
    EXPECT_EQ(read_file(file), "bản mới");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"thửa đất số 12 (bản cũ).dxf"});

    replace_file_atomic(file, [](const fs::path& tmp_path) { std::ofstream(tmp_path, std::ios::binary) << "lần ba"; });
    EXPECT_EQ(read_file(file), "lần ba");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"thửa đất số 12 (bản cũ).dxf"});
}

TEST(Files, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile) {
    testing::ScopedDataDir tmp;
    const fs::path file = tmp.root() / path_from_utf8("dự án.ztd");
    write_file_atomic(file, "bản cũ");

    EXPECT_THROW(replace_file_atomic(file,
                                     [](const fs::path& tmp_path) {
                                         std::ofstream(tmp_path, std::ios::binary) << "một nửa";
                                         throw Error("hỏng giữa chừng");
                                     }),
                 Error);
    EXPECT_EQ(read_file(file), "bản cũ");
    EXPECT_EQ(names_in(tmp.root()), std::vector<std::string>{"dự án.ztd"});
}

TEST(Files, MissingFilesAndFoldersFailWithTheirName) {
    testing::ScopedDataDir tmp;
    const fs::path missing = tmp.root() / path_from_utf8("không có.dxf");
    try {
        read_file(missing);
        ADD_FAILURE() << "read_file of a missing file returned";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Không đọc được file " + path_to_utf8(missing) + ": không tìm thấy file.");
    }

    const fs::path in_missing_folder = tmp.root() / path_from_utf8("thư mục không có") / "a.ztd";
    EXPECT_THROW(write_file_atomic(in_missing_folder, "x"), Error);
    EXPECT_TRUE(names_in(tmp.root()).empty());
}

// Windows refuses to replace a file that someone has open; virus scanners and our other process
// reading a cache file hold one briefly.
TEST(Files, AReplacementWaitsForABriefHoldOnTheTargetToEnd) {
    testing::ScopedDataDir tmp;
    const fs::path file = tmp.root() / path_from_utf8("ô 12.png");
    write_file_atomic(file, "bản cũ");
    std::ifstream reader(file, std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        reader.close();
    });
    EXPECT_NO_THROW(write_file_atomic(file, "bản mới"));
    release.join();
    EXPECT_EQ(read_file(file), "bản mới");
    EXPECT_EQ(names_in(tmp.root()), std::vector<std::string>{"ô 12.png"});
}

TEST(Files, ATargetHeldOpenThroughoutIsReplacedOnLinuxAndLeftIntactOnWindows) {
    testing::ScopedDataDir tmp;
    const fs::path file = tmp.root() / path_from_utf8("bản đồ.kmz");
    write_file_atomic(file, "bản cũ");
    {
        std::ifstream reader(file, std::ios::binary);
        ASSERT_TRUE(reader.is_open());
#ifdef _WIN32
        try {
            write_file_atomic(file, "bản mới");
            ADD_FAILURE() << "replaced a file another handle holds open";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Không ghi được file " + path_to_utf8(file) +
                          ": file đang được một chương trình khác sử dụng hoặc chỉ cho phép đọc.");
        }
#else
        write_file_atomic(file, "bản mới");
#endif
        std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
        EXPECT_EQ(seen, "bản cũ");  // a reader keeps what it opened
    }
#ifdef _WIN32
    EXPECT_EQ(read_file(file), "bản cũ");
#else
    EXPECT_EQ(read_file(file), "bản mới");
#endif
    EXPECT_EQ(names_in(tmp.root()), std::vector<std::string>{"bản đồ.kmz"});
}

// Renaming over a file needs only the folder's permission: the target's own kind and
// permission are what the user meant for it. chmod 444 is FILE_ATTRIBUTE_READONLY on Windows;
// on Linux the mode bits count even for root, who may write anything.
TEST(AtomicWrite, NeverReplacesAReadOnlyFileAFolderOrAFifo) {
    testing::ScopedDataDir dir;
    const fs::path read_only = dir.root() / path_from_utf8("dự án chỉ đọc.ztd");
    write_file_atomic(read_only, "bản cũ");
    fs::permissions(read_only, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::create_directory(dir.root() / "thu_muc.ztd");
    struct Row {
        fs::path target;
        std::string reason;
    };
    std::vector<Row> rows = {
        {read_only, "file chỉ đọc, không ghi đè lên được."},
        {dir.root() / "thu_muc.ztd", "đã có một thư mục trùng tên."},
    };
#ifndef _WIN32
    ASSERT_EQ(mkfifo((dir.root() / "pipe.ztd").c_str(), 0600), 0);
    rows.push_back({dir.root() / "pipe.ztd", "không phải file thông thường (FIFO, thiết bị…), không ghi đè lên được."});
#endif
    for (const Row& r : rows) {
        SCOPED_TRACE(path_to_utf8(r.target));
        EXPECT_EQ(message_of([&] { write_file_atomic(r.target, "bản mới"); }),
                  "Không ghi được file " + path_to_utf8(r.target) + ": " + r.reason);
    }
    EXPECT_EQ(read_file(read_only), "bản cũ");
    EXPECT_TRUE(fs::is_directory(dir.root() / "thu_muc.ztd"));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_fifo(dir.root() / "pipe.ztd"));
#endif
    EXPECT_EQ(names_in(dir.root()).size(), rows.size());  // no temporary file beside them

    // Made writable again, it is replaced as any other.
    fs::permissions(read_only, fs::perms::owner_write, fs::perm_options::add);
    write_file_atomic(read_only, "bản mới");
    EXPECT_EQ(read_file(read_only), "bản mới");
}

#ifndef _WIN32
// What follows needs fork, FIFOs, symbolic links and file size limits: POSIX only.

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(AtomicWrite, TwoProcessesWritingOneTargetLeaveOneWholeFile) {
    // What the window and the tool do when both fill the same cache entry: each process
    // writes its own content again and again; every write must succeed and whatever lies
    // at the target afterwards must be one writer's file, whole.
    testing::ScopedDataDir dir;
    const fs::path target = dir.root() / "entry_v6.ztd";
    constexpr std::size_t SIZE = 256 * 1024;
    constexpr int ROUNDS = 200;
    std::vector<pid_t> children;
    for (char fill : {'a', 'b'}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string bytes(SIZE, fill);
            int failures = 0;
            for (int i = 0; i < ROUNDS; ++i) {
                try {
                    write_file_atomic(target, bytes);
                } catch (...) {
                    ++failures;
                }
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    const std::string got = read_file(target);
    ASSERT_EQ(got.size(), SIZE);
    EXPECT_TRUE(got == std::string(SIZE, 'a') || got == std::string(SIZE, 'b')) << "the file is torn";
    EXPECT_EQ(testing::temp_files_in(dir.root()), std::vector<std::string>{});
}

TEST(AtomicWrite, NeverWritesThroughALinkPlantedBesideTheTarget) {
    testing::ScopedDataDir dir;
    const fs::path victim = dir.root() / "victim.txt";
    put(victim, "precious");
    const fs::path target = dir.root() / "cache.ztd";
    // The name an older version wrote through, and a dangling link for the exclusive create.
    fs::create_symlink(victim, dir.root() / "cache.ztd.tmp");
    fs::create_symlink(dir.root() / "nowhere.txt", dir.root() / "dangling.tmp");

    write_file_atomic(target, "new");
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(target));

    // The exclusive create refuses a name that is a link, dangling or not, and creates
    // nothing at the place it points to.
    EXPECT_EQ(detail::native_create_new(dir.root() / "dangling.tmp", target), detail::NO_HANDLE);
    EXPECT_EQ(detail::native_create_new(dir.root() / "cache.ztd.tmp", target), detail::NO_HANDLE);
    EXPECT_FALSE(fs::exists(dir.root() / "nowhere.txt"));
    EXPECT_EQ(read_file(victim), "precious");
}

TEST(AtomicWrite, EveryFailureLeavesTheTargetAndNoTemporaryFile) {
    testing::ScopedDataDir dir;
    const fs::path target = dir.root() / "out.pdf";
    write_file_atomic(target, "old");
    {
        testing::FileSizeLimit limit(1024);  // ulimit -f: the write fails, the process lives
        EXPECT_EQ(message_of([&] { write_file_atomic(target, std::string(4096, 'x')); }),
                  "Không ghi được file " + target.string() + ": file vượt quá giới hạn kích thước cho phép.");
    }
    EXPECT_THROW(replace_file_atomic(target, [](const fs::path&) { throw Error("hỏng giữa chừng"); }), Error);
    EXPECT_EQ(message_of([&] { write_file_atomic(dir.root() / "no" / "x.pdf", "x"); }),
              "Không ghi được file " + (dir.root() / "no" / "x.pdf").string() + ": thư mục không tồn tại.");
    fs::create_directory(dir.root() / "folder.pdf");
    EXPECT_THROW(write_file_atomic(dir.root() / "folder.pdf", "x"), Error);

    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(testing::temp_files_in(dir.root()), std::vector<std::string>{});
}

// A temporary name is the target's plus 21 bytes: a target name near the 255-byte limit lends
// it only its beginning, cut between whole characters, and is written all the same.
TEST(AtomicWrite, NamesUpToTheSystemLimitAreWritten) {
    testing::ScopedDataDir dir;
    std::string wide;  // three bytes a letter, so that a cut at 234 bytes falls inside one
    for (int i = 0; i < 85; ++i) wide += "ế";
    const std::string names[] = {std::string(234, 'a'), std::string(237, 'b'), std::string(251, 'c') + ".ztd", wide,
                                 wide.substr(0, 3 * 83) + "x.ztd"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        const fs::path target = dir.root() / name;
        std::string tmp_name;
        replace_file_atomic(target, [&](const fs::path& tmp) {
            tmp_name = tmp.filename().string();
            put(tmp, "bản " + std::to_string(name.size()));
        });
        EXPECT_EQ(read_file(target), "bản " + std::to_string(name.size()));
        EXPECT_LE(tmp_name.size(), 255u);
        EXPECT_TRUE(std::regex_match(tmp_name, std::regex(".*\\.[0-9a-f]{16}\\.tmp"))) << tmp_name;
        const std::string kept = tmp_name.substr(0, tmp_name.size() - 21);
        EXPECT_TRUE(name.starts_with(kept)) << tmp_name;
        if (kept.size() < name.size()) {  // cut before a letter, never inside one
            EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80);
        }
    }
    EXPECT_EQ(testing::temp_files_in(dir.root()), std::vector<std::string>{});
}

TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    testing::ScopedDataDir dir;
    const fs::path fifo = dir.root() / "pipe.dxf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir.root() / "x.ztd");
    put(dir.root() / "ok.dxf", "0\nEOF\n");
    const std::string head = "Không đọc được file " + dir.root().string() + "/";
    const struct {
        const char* name;
        std::string message;
    } rows[] = {
        {"pipe.dxf", head + "pipe.dxf: không phải file thông thường (FIFO, thiết bị…)."},
        {"x.ztd", head + "x.ztd: đây là một thư mục, không phải file."},
        {"missing.dxf", head + "missing.dxf: không tìm thấy file."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(message_of([&] { read_file(dir.root() / row.name); }), row.message);
        EXPECT_EQ(message_of([&] { check_readable_file(dir.root() / row.name); }), row.message);
    }
    EXPECT_EQ(read_file(dir.root() / "ok.dxf"), "0\nEOF\n");
    EXPECT_NO_THROW(check_readable_file(dir.root() / "ok.dxf"));

    if (geteuid() != 0) {  // root reads everything
        put(dir.root() / "secret.dxf", "x");
        fs::permissions(dir.root() / "secret.dxf", fs::perms::none);
        EXPECT_EQ(message_of([&] { read_file(dir.root() / "secret.dxf"); }), head + "secret.dxf: không có quyền đọc.");
    }
}

#endif  // _WIN32

}  // namespace
}  // namespace dovivi
