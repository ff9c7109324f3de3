#include "core/store/settings.hpp"

#include <utf8proc.h>

#include "core/platform/data_folder.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"

namespace dovivi {

namespace fs = std::filesystem;

namespace {

// The records kept here nest three levels deep. Anything far deeper is no file of ours, and
// copying or writing such a value back would recurse once per level, so it is refused
// while parsing, before the structure exists.
constexpr int MAX_SETTINGS_DEPTH = 64;

SettingsJson parse_bounded(const std::string& bytes) {
    struct TooDeep {};
    try {
        return SettingsJson::parse(
            bytes,
            [](int depth, SettingsJson::parse_event_t, SettingsJson&) {
                if (depth > MAX_SETTINGS_DEPTH) throw TooDeep{};
                return true;
            },
            /*allow_exceptions=*/false);
    } catch (const TooDeep&) {
        return SettingsJson::value_t::discarded;
    }
}

}  // namespace

namespace detail {

fs::path settings_path() {
    return data_dir_path() / "settings.json";
}

std::string format_settings(const SettingsJson& settings) {
    // A path that is not valid UTF-8 (possible on Linux) must not make the whole write fail.
    return settings.dump(1, ' ', false, SettingsJson::error_handler_t::replace);
}

void write_settings(const SettingsJson& settings) {
    try {
        data_dir();  // creates the folder
        write_file_atomic(settings_path(), format_settings(settings));
    } catch (...) {
        // Remembered choices are a convenience: a read-only or full disk must not stop the
        // program, and the previous file is intact because only the temporary was written.
    }
}

std::string file_key(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) abs = path;
    abs = abs.lexically_normal();
    abs.make_preferred();
    const std::string text = platform::path_to_utf8(abs);

    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            // Not UTF-8: keep the byte, so distinct names stay distinct keys.
            out.push_back(static_cast<char>(*p));
            ++p;
            --left;
            continue;
        }
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
        p += n;
        left -= n;
    }
    return out;
}

}  // namespace detail

SettingsJson load_settings() {
    try {
        std::string bytes = read_file(detail::settings_path());
        SettingsJson j = parse_bounded(bytes);
        if (j.is_object()) return j;
    } catch (...) {
        // Missing or unreadable settings behave like a first run.
    }
    return SettingsJson::object();
}

void save_setting(std::string_view key, const SettingsJson& value) {
    try {
        SettingsJson s = load_settings();
        s[std::string(key)] = value;
        detail::write_settings(s);
    } catch (...) {
        // Never raises: losing a setting only costs the user a repeated choice.
    }
}

void remember_crs(const fs::path& path, const SettingsJson& record) {
    try {
        SettingsJson s = load_settings();
        SettingsJson files = SettingsJson::object();
        if (auto it = s.find("files"); it != s.end() && it->is_object()) files = *it;
        if (!path.empty()) {
            files[detail::file_key(path)] = record;
            if (files.size() > MAX_REMEMBERED_FILES) {
                // Entries stay in first-insertion order, so the earliest ones go first.
                SettingsJson kept = SettingsJson::object();
                std::size_t skip = files.size() - MAX_REMEMBERED_FILES;
                for (auto it = files.begin(); it != files.end(); ++it) {
                    if (skip > 0) {
                        --skip;
                        continue;
                    }
                    kept[it.key()] = std::move(it.value());
                }
                files = std::move(kept);
            }
        }
        s["files"] = std::move(files);
        s["last_crs"] = record;
        detail::write_settings(s);
    } catch (...) {
        // Never raises, as every settings operation.
    }
}

RememberedCrs remembered_crs(const fs::path& path) {
    RememberedCrs out;
    try {
        SettingsJson s = load_settings();
        if (!path.empty()) {
            if (auto files = s.find("files"); files != s.end() && files->is_object()) {
                if (auto e = files->find(detail::file_key(path)); e != files->end() && e->is_object())
                    out.for_file = *e;
            }
        }
        if (auto last = s.find("last_crs"); last != s.end() && last->is_object()) out.last = *last;
    } catch (...) {
        return {};
    }
    return out;
}

}  // namespace dovivi
