#pragma once
// The data files delivered with the program: the guide, the terms and the licences in the
// program's own folder, the icons in its "assets" folder. The program works without any of
// them; tests point the folder elsewhere.

#include <filesystem>

#include "core/platform/platform.hpp"

namespace dovivi::desktop {

struct ProgramFiles {
    std::filesystem::path dir = platform::program_dir();

    std::filesystem::path assets() const { return dir / "assets"; }
    std::filesystem::path app_ico() const { return assets() / "app.ico"; }
    std::filesystem::path icon_png() const { return assets() / "icon.png"; }
    std::filesystem::path guide() const { return dir / "HUONG_DAN.html"; }
    std::filesystem::path terms() const { return dir / "DIEU_KHOAN_SU_DUNG.txt"; }
    std::filesystem::path licenses() const { return dir / "THIRD_PARTY_LICENSES.txt"; }
};

}  // namespace dovivi::desktop
