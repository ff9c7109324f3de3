#include "core/platform/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/model/error.hpp"
#include "core/platform/platform.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_to_utf8;

// The names of a folder's entries as UTF-8, as the system spells them.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(path_to_utf8(e.path().filename()));
    return out;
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
        EXPECT_EQ(std::string(e.what()), "Không đọc được file: " + path_to_utf8(missing));
    }

    const fs::path in_missing_folder = tmp.root() / path_from_utf8("thư mục không có") / "a.ztd";
    EXPECT_THROW(write_file_atomic(in_missing_folder, "x"), Error);
    EXPECT_TRUE(names_in(tmp.root()).empty());
}

}  // namespace
}  // namespace dovivi
