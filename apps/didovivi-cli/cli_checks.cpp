/*
 * Refuses a wrong output path, an unknown layer name or a drawing that cannot be placed by
 * throwing an Error whose message is meant for the user. The functions share no state and can be
 * called in any order. Layer names have to match exactly, while match_name goes by folded
 * spelling, ignores outer blanks and reports no match with an empty string instead of throwing.
 */
#include "cli_checks.hpp"

#include <algorithm>
#include <system_error>

#include "cli_common.hpp"
#include "core/app/links.hpp"
#include "core/app/loading.hpp"
#include "core/geo/crs_guess.hpp"
#include "core/model/error.hpp"
#include "core/platform/platform.hpp"

namespace dovivi::cli {

namespace fs = std::filesystem;

namespace {

// At most this many names are listed in a message; a drawing may have hundreds of layers.
constexpr std::size_t MAX_LISTED = 30;

std::string quoted_list(std::span<const std::string> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < MAX_LISTED; ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
    if (names.size() > MAX_LISTED) out += ", …";
    return out;
}

}  // namespace

void check_output(const fs::path& input, const fs::path& output, std::initializer_list<std::string_view> extensions) {
    const std::string out = platform::path_to_utf8(output);
    // equivalent() compares the files themselves: another spelling of the path, a symbolic
    // link or a hard link to the drawing all count as the drawing.
    std::error_code ec;
    // An output that does not exist yet makes equivalent() return false or set ec; neither may
    // stop the command, as that is the ordinary case of a new result file.
    if (fs::equivalent(input, output, ec) && !ec)
        throw Error("File kết quả trùng với file bản vẽ đang đọc: " + out + ". Hãy chọn tên file khác.");
    const std::string ext = detail::extension_of(output);
    bool known = false;
    std::string wanted;
    for (std::string_view e : extensions) {
        known = known || ext == e;
        // Joined even after a match, as the message needs the whole list: .dxf and .dwg give ".dxf
        // hoặc .dwg".
        wanted += (wanted.empty() ? "" : " hoặc ") + std::string(e);
    }
    if (!known) throw Error("Tên file kết quả phải có đuôi " + wanted + ": " + out);
}

Point placed_centre(std::span<const Feature> features, const Converter& conv, bool local) {
    const auto ext = extent(features);
    if (!ext) throw Error("Không có đối tượng nào để xuất.");
    try {
        return dovivi::placed_centre(*ext, conv, local);
    } catch (const Error& e) {
        std::string message = std::string("Lỗi tọa độ: ") + e.what();
        if (local) message += " (--province, --zone, --wgs84 hoặc --meridian)";
        throw Error(message);
    }
}

std::vector<std::string> checked_layers(const std::string& value, std::span<const std::string> layers) {
    const std::vector<std::string> names = split_list(value);
    if (names.empty()) throw Error("Thiếu tên lớp sau --layers.");
    // Collects each unknown name before throwing, so that one run reports them together.
    std::vector<std::string> unknown;
    for (const auto& n : names)
        if (std::find(layers.begin(), layers.end(), n) == layers.end()) unknown.push_back(n);
    if (!unknown.empty()) {
        throw Error((unknown.size() == 1 ? "Bản vẽ không có lớp " : "Bản vẽ không có các lớp ") + quoted_list(unknown) +
                    ". Các lớp của bản vẽ: " + quoted_list(layers) + ".");
    }
    return names;
}

std::string match_name(std::string_view typed, std::span<const std::string_view> names) {
    std::string key = detail::_fold(typed);
    // For blanks alone the first erase empties key; the second then finds npos, and npos + 1 wraps
    // to 0, which is a valid position in an empty string.
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    if (key.empty()) return {};
    for (std::string_view n : names)
        if (detail::_fold(n) == key) return std::string(n);
    return {};
}

}  // namespace dovivi::cli
