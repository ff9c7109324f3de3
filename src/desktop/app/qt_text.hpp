#pragma once
// The crossing between the core's UTF-8 strings and paths and Qt's QString.

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/platform/platform.hpp"

namespace dovivi::desktop {

inline QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline QString qpath(const std::filesystem::path& p) {
    return qs(platform::path_to_utf8(p));
}

inline std::string u8(const QString& s) {
    return s.toStdString();
}

inline std::filesystem::path path_of(const QString& s) {
    return platform::path_from_utf8(s.toStdString());
}

}  // namespace dovivi::desktop
