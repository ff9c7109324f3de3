#include "core/store/settings.hpp"

#include <utf8proc.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
// Objects up to this many keys find a repeated key by looking through them; larger ones (the
// remembered drawings) through an index of their own.
constexpr std::size_t LINEAR_KEYS = 16;

// Builds the document from the parser's events. The library's own builder looks every key up
// in the ordered object it grows, which makes a file of a hundred thousand remembered drawings
// cost minutes; here a large object keeps an index of its keys, so reading is linear in the
// file. A repeated key keeps its first place and takes the last value, as the library does.
class SettingsBuilder {
  public:
    using number_integer_t = SettingsJson::number_integer_t;
    using number_unsigned_t = SettingsJson::number_unsigned_t;
    using number_float_t = SettingsJson::number_float_t;
    using string_t = SettingsJson::string_t;
    using binary_t = SettingsJson::binary_t;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool binary(binary_t& v) { return put(SettingsJson::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(SettingsJson::object()); }
    bool key(string_t& k) {
        m_key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(SettingsJson::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    SettingsJson take() && { return std::move(m_root); }

  private:
    struct Open {
        SettingsJson* value;
        std::unordered_map<std::string, std::size_t> index;  // key -> place, once past LINEAR_KEYS
    };

    // The value's place in its parent (or the root), or nullptr on a repeated key's value.
    SettingsJson* place(SettingsJson&& v) {
        if (m_open.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Open& top = m_open.back();
        if (top.value->is_array()) {
            auto& items = top.value->get_ref<SettingsJson::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        // The object's own look-ups search it whole: work on its vector of members directly.
        auto& members = static_cast<SettingsJson::object_t::Container&>(top.value->get_ref<SettingsJson::object_t&>());
        std::optional<std::size_t> at;
        if (members.size() < LINEAR_KEYS) {
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].first == m_key) at = i;
        } else {
            if (top.index.empty())
                for (std::size_t i = 0; i < members.size(); ++i) top.index.emplace(members[i].first, i);
            auto [it, fresh] = top.index.try_emplace(m_key, members.size());
            if (!fresh) at = it->second;
        }
        if (at) {
            members[*at].second = std::move(v);
            return &members[*at].second;
        }
        members.emplace_back(std::move(m_key), std::move(v));
        return &members.back().second;
    }

    bool put(SettingsJson&& v) {
        place(std::move(v));
        return true;
    }
    bool open(SettingsJson&& v) {
        if (m_open.size() >= MAX_SETTINGS_DEPTH) return false;
        m_open.push_back({place(std::move(v)), {}});
        return true;
    }
    bool close() {
        m_open.pop_back();
        return true;
    }

    SettingsJson m_root;
    std::vector<Open> m_open;
    std::string m_key;
};

// The file's document, or a discarded value when it is no JSON of ours.
SettingsJson parse_bounded(const std::string& bytes) {
    SettingsBuilder builder;
    if (!SettingsJson::sax_parse(bytes, &builder)) return SettingsJson::value_t::discarded;
    return std::move(builder).take();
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
                // Entries stay in first-insertion order, so the earliest ones go first; one
                // erase of the front, however many a file written elsewhere holds.
                auto& members = files.get_ref<SettingsJson::object_t&>();
                members.erase(members.begin(),
                              members.begin() + static_cast<std::ptrdiff_t>(members.size() - MAX_REMEMBERED_FILES));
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
