/*
 * Exercises make_private_dir on a real temporary tree: a missing folder is created, an existing
 * one is accepted or narrowed to its owner, and a file, a link or another user's folder is
 * refused. Each refusal is compared as a whole message, built from a shared head, the path and a
 * reason, with message_of turning the thrown Error into text. The permission, link and ownership
 * cases are compiled out on Windows, and the ownership case also needs root.
 */
#include "core/platform/private_dir.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "core/model/error.hpp"
#include "core/platform/platform.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using platform::make_private_dir;
using platform::path_to_utf8;

// The text for a call that returns normally matches no expected message, so a missing refusal
// shows up as a mismatch.
std::string message_of(const fs::path& dir) {
    try {
        make_private_dir(dir);
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(PrivateDir, IsCreatedOrTakenOverOnlyWhenItIsAFolderOfItsOwn) {
    testing::ScopedDataDir tmp;
    const fs::path fresh = tmp.root() / "in";
    make_private_dir(fresh);
    EXPECT_TRUE(fs::is_directory(fresh));
    make_private_dir(fresh);  // a second time finds it as it left it

    const fs::path file = tmp.root() / "tep";
    std::ofstream(file) << "không phải thư mục";
    const std::string head = "Không dùng được thư mục ";
    const std::string not_folder =
        ": đã có một file trùng tên (hoặc một phần của đường dẫn là file), không phải thư mục.";
    EXPECT_EQ(message_of(file), head + path_to_utf8(file) + not_folder);
    EXPECT_TRUE(fs::is_regular_file(file));
#ifndef _WIN32
    // The parent here is a regular file; the message must name the full path asked for, not the
    // file in the way.
    EXPECT_EQ(message_of(file / "in"), head + path_to_utf8(file / "in") + not_folder);
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);

    // A folder of ours that others may enter is narrowed; one reached through a link is not
    // touched, wherever the link leads (a folder elsewhere, nowhere).
    const fs::path open = tmp.root() / "mo";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    make_private_dir(open);
    EXPECT_EQ(fs::status(open).permissions() & fs::perms::all, fs::perms::owner_all);

    const fs::path elsewhere = tmp.root() / "noi_khac";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere,
                    fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
    // The folder stands at 0775 now, so a call that followed the link and narrowed it would change
    // this value.
    const auto before = fs::status(elsewhere).permissions();
    const std::string link_reason = ": đây là một liên kết tới nơi khác, không phải thư mục riêng của chương trình.";
    fs::create_directory_symlink(elsewhere, tmp.root() / "lien_ket");
    fs::create_directory_symlink(tmp.root() / "chua_co", tmp.root() / "treo");
    for (const char* name : {"lien_ket", "treo"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(message_of(tmp.root() / name), head + path_to_utf8(tmp.root() / name) + link_reason);
    }
    EXPECT_EQ(fs::status(elsewhere).permissions(), before);
    EXPECT_FALSE(fs::exists(tmp.root() / "chua_co"));

    if (::geteuid() == 0) {  // only root can give a folder to another user
        const fs::path foreign = tmp.root() / "cua_nguoi_khac";
        fs::create_directory(foreign);
        // If the chown fails the folder still belongs to root, and the message check below would
        // mean nothing.
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(message_of(foreign), head + path_to_utf8(foreign) + ": thư mục thuộc về người dùng khác.");
    }
#endif
}

}  // namespace
}  // namespace dovivi
