#include "core/readers/dwg.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "core/platform/data_folder.hpp"
#include "core/platform/digest.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/platform_process.hpp"
#include "core/platform/private_dir.hpp"
#include "core/readers/dxf_rivovu.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace dovivi {

namespace fs = std::filesystem;

namespace {

// Where users get the converter; the environment variable exists so that a mirror can be named.
constexpr const char* ODA_DOWNLOAD_URL = "https://www.opendesign.com/guestfiles/oda_file_converter";
constexpr const char* ODA_DOWNLOAD_URL_ENV = "DOVIVI_ODA_DOWNLOAD_URL";
constexpr const char* MSG_NO_OUTPUT = "ODA File Converter không chuyển được file DWG này.";
constexpr const char* MSG_INCOMPLETE =
    "ODA File Converter chuyển đổi chưa xong hoặc bị lỗi (file DXF bị cắt cụt). Hãy thử đọc lại.";
constexpr std::size_t TAIL_BYTES = 64;  // "EOF" must lie within the last 64 bytes of a complete DXF
// Converted drawings kept; they are large, and their folder is not one the system empties.
constexpr std::size_t CACHE_KEEP = 20;
// Share of a DWG read's progress that the conversion takes (no converter reports its own).
constexpr double CONVERT_SHARE = 0.5;
// How often a wait looks at the cancel flag.
constexpr std::chrono::milliseconds CANCEL_POLL{50};

std::string oda_not_found_message() {
    std::string url = platform::env(ODA_DOWNLOAD_URL_ENV).value_or(ODA_DOWNLOAD_URL);
    return "Cần cài 'ODA File Converter' (miễn phí) để đọc file DWG:\n" + url +
           "\nHoặc mở bằng AutoCAD và Save As sang DXF.";
}

std::string lower_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
        if (n <= 0) {  // not UTF-8: keep the byte as it is
            out.push_back(static_cast<char>(*p));
            ++p;
            --left;
            continue;
        }
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(c), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
        p += n;
        left -= n;
    }
    return out;
}

bool starts_with_name(const std::string& name, std::string_view prefix) {
    if (name.size() < prefix.size()) return false;
#ifdef _WIN32
    // Folder names on Windows match whatever their case.
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        auto a = static_cast<unsigned char>(name[i]);
        auto b = static_cast<unsigned char>(prefix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
#else
    return name.compare(0, prefix.size(), prefix) == 0;
#endif
}

#ifndef _WIN32
std::optional<fs::path> on_path(std::string_view program) {
    auto path = platform::env("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    while (start <= path->size()) {
        std::size_t end = path->find(':', start);
        if (end == std::string::npos) end = path->size();
        std::string dir = path->substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        fs::path cand = platform::path_from_utf8(dir) / platform::path_from_utf8(std::string(program));
        std::error_code ec;
        if (fs::is_regular_file(cand, ec) && ::access(cand.c_str(), X_OK) == 0) return cand;
    }
    return std::nullopt;
}
#endif

// A new, empty folder in the temporary folder whose name begins with prefix, that only this
// user may enter: it holds a copy of the user's drawing and the converter's output.
fs::path unique_folder(const std::string& prefix) {
    static thread_local std::mt19937_64 rng{
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    fs::path tmp = platform::temp_dir();
    static const char* ALNUM = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 10; ++i) name.push_back(ALNUM[rng() % 36]);
        std::error_code ec;
        if (platform::create_private_dir(tmp / name, ec)) return tmp / name;
        if (ec)
            throw Error("Không tạo được thư mục tạm trong " + platform::path_to_utf8(tmp) + " (" + ec.message() + ")");
    }
    throw Error("Không tạo được thư mục tạm trong " + platform::path_to_utf8(tmp));
}

// Removes the work folders of one conversion whatever way it ends.
struct WorkFolders {
    std::vector<fs::path> paths;
    ~WorkFolders() {
        for (const auto& p : paths) {
            std::error_code ignored;  // a leftover temporary folder harms nothing
            fs::remove_all(p, ignored);
        }
    }
};

std::optional<std::uintmax_t> size_of(const fs::path& p) {
    std::error_code ec;
    auto s = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return s;
}

// The converter's output moved into the cache in one step, so that a reader of the cache never
// sees a half-copied file.
void move_into_cache(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    replace_file_atomic(to, [&](const fs::path& tmp) {
        std::error_code cec;
        fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, cec);
        if (cec)
            throw Error("Không chép được file DXF vào bộ nhớ đệm: " + platform::path_to_utf8(to) + " (" +
                        cec.message() + ")");
    });
}

}  // namespace

namespace detail {

fs::path _cache_dir() {
    return data_dir_path() / "cache" / "dwg";
}

bool _ends_with_eof(std::string_view tail) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
            s.remove_suffix(1);
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        return s;
    };
    std::string_view s = tail;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    if (s.size() < 3 || s.substr(s.size() - 3) != "EOF") return false;
    s.remove_suffix(3);
    // "EOF" is the whole last line, and the line before it is the group code 0.
    const std::size_t nl = s.find_last_of('\n');
    if (nl == std::string_view::npos || !trim(s.substr(nl + 1)).empty()) return false;
    s = s.substr(0, nl);
    const std::size_t nl2 = s.find_last_of('\n');
    return trim(nl2 == std::string_view::npos ? s : s.substr(nl2 + 1)) == "0";
}

std::optional<fs::path> _private_cache_dir() {
    const fs::path dir = _cache_dir();
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    platform::create_private_dir(dir, ec);
    if (!platform::is_private_dir(dir)) return std::nullopt;
    return dir;
}

std::string _cache_key(std::string_view abs_path_utf8, std::int64_t mtime_s, std::uintmax_t size) {
    return platform::md5_hex(lower_utf8(abs_path_utf8), 6) + "_" + std::to_string(mtime_s) + "_" + std::to_string(size);
}

std::string _cache_key(const fs::path& dwg_path) {
    std::error_code ec;
    fs::path abs = fs::absolute(dwg_path, ec).lexically_normal();
    if (ec)
        throw Error("Không đọc được thông tin file DWG: " + platform::path_to_utf8(dwg_path) + " (" + ec.message() +
                    ")");
    auto t = fs::last_write_time(dwg_path, ec);
    std::uintmax_t size = ec ? 0 : fs::file_size(dwg_path, ec);
    if (ec)
        throw Error("Không đọc được thông tin file DWG: " + platform::path_to_utf8(dwg_path) + " (" + ec.message() +
                    ")");
    // Whole seconds, the fraction dropped.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(t).time_since_epoch());
    return _cache_key(platform::path_to_utf8(abs), secs.count(), size);
}

std::vector<fs::path> _installs_under(const fs::path& parent, std::string_view folder_prefix,
                                      std::string_view program) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    if (ec) return out;
    for (const auto& entry : it) {
        std::error_code dec;
        if (!entry.is_directory(dec)) continue;
        if (!starts_with_name(platform::path_to_utf8(entry.path().filename()), folder_prefix)) continue;
        fs::path cand = entry.path() / platform::path_from_utf8(std::string(program));
        if (fs::exists(cand, dec)) out.push_back(cand);
    }
    return out;
}

std::optional<fs::path> _greatest(const std::vector<fs::path>& paths) {
    if (paths.empty()) return std::nullopt;
    // Plain string order, not path-element order: "C:\Program Files\..." beats
    // "C:\Program Files (x86)\..." because a space sorts before a backslash.
    return *std::max_element(paths.begin(), paths.end(),
                             [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
}

}  // namespace detail

std::optional<fs::path> find_oda_converter() {
    if (auto named = platform::env(ODA_CONVERTER_ENV)) {
        fs::path p = platform::path_from_utf8(*named);
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
        return std::nullopt;
    }
    std::vector<fs::path> found;
#ifdef _WIN32
    for (const char* root : {"C:\\Program Files\\ODA", "C:\\Program Files (x86)\\ODA"}) {
        auto v = detail::_installs_under(root, "ODAFileConverter", "ODAFileConverter.exe");
        found.insert(found.end(), v.begin(), v.end());
    }
#else
    for (const char* root : {"/usr/bin", "/opt"}) {
        auto v = detail::_installs_under(root, "ODAFileConverter", "ODAFileConverter");
        found.insert(found.end(), v.begin(), v.end());
    }
    if (auto p = on_path("ODAFileConverter")) found.push_back(*p);
#endif
    return detail::_greatest(found);
}

bool dxf_complete(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) return false;
    std::streamoff from = std::max<std::streamoff>(0, size - static_cast<std::streamoff>(TAIL_BYTES));
    in.seekg(from);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (in.gcount() != static_cast<std::streamsize>(tail.size())) return false;
    return detail::_ends_with_eof(tail);
}

namespace {

// Pauses for d, looking at the cancel flag every few tens of milliseconds.
void pause_unless_cancelled(std::chrono::milliseconds d, Feedback* feedback) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (true) {
        check_cancel(feedback);
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, CANCEL_POLL));
    }
}

// One conversion in fresh work folders. use(output) gets the complete DXF while the folders
// still exist; whatever way this ends, the converter's whole group is stopped and the folders
// are removed, in that order (a converter still running could write into them again).
void convert(const fs::path& converter, const fs::path& dwg_path, const OdaLimits& limits, Feedback* feedback,
             const std::function<void(const fs::path&)>& use) {
    WorkFolders work;
    std::optional<Feedback::Stage> stage(std::in_place, feedback, 0.0, CONVERT_SHARE);
    fs::path in_dir = unique_folder("zt_in_");
    work.paths.push_back(in_dir);
    fs::path out_dir = unique_folder("zt_out_");
    work.paths.push_back(out_dir);

    std::error_code ec;
    fs::path name = dwg_path.filename();
    fs::path input = in_dir / name;
    fs::copy_file(dwg_path, input, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        auto stamp = fs::last_write_time(dwg_path, ec);
        if (!ec) fs::last_write_time(input, stamp, ec);
    }
    if (ec) throw Error("Không chép được file DWG: " + platform::path_to_utf8(dwg_path) + " (" + ec.message() + ")");

    platform::ProcessOptions options;
    options.timeout = limits.timeout;
    options.cancelled = [feedback] { return is_cancelled(feedback); };
    // The converter is a Qt program: without a display it needs the offscreen platform.
    if (!platform::has_display() && !platform::env("QT_QPA_PLATFORM"))
        options.extra_env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    const std::vector<std::string> args = {
        platform::path_to_utf8(in_dir), platform::path_to_utf8(out_dir), "ACAD2018", "DXF", "0", "1",
        platform::path_to_utf8(name),
    };
    check_cancel(feedback);
    report(feedback, 0.0, "Đang chuyển DWG sang DXF bằng ODA File Converter…");
    platform::ChildProcess child(converter, args, options);
    const platform::ProcessOutcome outcome = child.wait();
    if (outcome.cancelled) throw Cancelled();
    if (outcome.timed_out) {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(limits.timeout).count();
        throw Error("ODA File Converter chạy quá " + std::to_string(secs) +
                    " giây nên đã bị dừng; file DWG chưa được chuyển sang DXF.");
    }

    fs::path output = out_dir / name;
    output.replace_extension(".dxf");
    if (!fs::exists(output, ec)) throw Error(MSG_NO_OUTPUT);

    // Something the converter started may still be writing: wait while the file grows, until
    // its size stands still with the end marker there. A file that stands still without the
    // marker is cut: nothing is writing it any more, so waiting longer would not mend it.
    bool complete = false;
    std::optional<std::uintmax_t> previous;
    int still = 0;
    for (int round = 0; round < limits.wait_rounds; ++round) {
        auto size = size_of(output);
        if (round > 0 && size == previous) {
            if (dxf_complete(output)) {
                complete = true;
                break;
            }
            if (++still >= limits.stall_rounds) break;
        } else {
            still = 0;
        }
        previous = size;
        pause_unless_cancelled(limits.pause, feedback);
    }
    child.stop_group();
    if (!complete) throw Error(MSG_INCOMPLETE);
    report(feedback, 1.0);
    stage.emplace(feedback, CONVERT_SHARE, 1.0);
    use(output);
}

// Keeps the newest CACHE_KEEP converted drawings.
void prune_cache(const fs::path& dir) {
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() != ".dxf") continue;
        std::error_code mec;
        auto t = fs::last_write_time(p, mec);
        if (!mec) files.emplace_back(t, p);
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = CACHE_KEEP; i < files.size(); ++i) {
        std::error_code ignored;  // a file in use stays; a later conversion prunes it
        fs::remove(files[i].second, ignored);
    }
}

fs::path found_converter() {
    // Looked for first, so that without a converter nothing is created anywhere.
    auto converter = find_oda_converter();
    if (!converter) throw OdaNotFound(oda_not_found_message());
    return *converter;
}

// The cached DXF of the drawing in cache_dir, converting it when there is none whole.
fs::path cached_dxf(const fs::path& converter, const fs::path& cache_dir, const fs::path& dwg_path,
                    const OdaLimits& limits, Feedback* feedback) {
    const fs::path cached = cache_dir / platform::path_from_utf8(detail::_cache_key(dwg_path) + ".dxf");
    std::error_code ec;
    const auto status = fs::symlink_status(cached, ec);
    if (!ec && fs::is_regular_file(status) && dxf_complete(cached)) return cached;
    if (!ec && fs::exists(status)) {
        std::error_code ignored;  // a file that cannot be removed is replaced by the move below
        fs::remove(cached, ignored);
    }
    convert(converter, dwg_path, limits, feedback, [&](const fs::path& output) { move_into_cache(output, cached); });
    prune_cache(cache_dir);
    return cached;
}

}  // namespace

fs::path dwg_to_dxf(const fs::path& dwg_path, const OdaLimits& limits, Feedback* feedback) {
    const fs::path converter = found_converter();
    (void)detail::_cache_key(dwg_path);  // a drawing that cannot be examined fails before anything is made
    const auto dir = detail::_private_cache_dir();
    if (!dir)
        throw Error("Thư mục bộ nhớ đệm DWG không an toàn (người khác có thể ghi vào): " +
                    platform::path_to_utf8(detail::_cache_dir()));
    return cached_dxf(converter, *dir, dwg_path, limits, feedback);
}

std::vector<Feature> read_dwg(const fs::path& path, Feedback* feedback, bool use_cache, const OdaLimits& limits) {
    return read_dwg_result(path, feedback, use_cache, limits).features;
}

ReadResult read_dwg_result(const fs::path& path, Feedback* feedback, bool use_cache, const OdaLimits& limits) {
    const fs::path converter = found_converter();
    (void)detail::_cache_key(path);  // a drawing that cannot be examined fails before anything is made
    // A cache folder others could write into is not trusted: the drawing is converted afresh.
    const auto dir = use_cache ? detail::_private_cache_dir() : std::nullopt;
    if (dir) {
        fs::path dxf;
        {
            Feedback::Stage stage(feedback, 0.0, CONVERT_SHARE);
            dxf = cached_dxf(converter, *dir, path, limits, feedback);
        }
        Feedback::Stage stage(feedback, CONVERT_SHARE, 1.0);
        return read_dxf_result(dxf, DXF_FLATTEN_TOL, feedback);
    }
    ReadResult result;
    convert(converter, path, limits, feedback,
            [&](const fs::path& output) { result = read_dxf_result(output, DXF_FLATTEN_TOL, feedback); });
    return result;
}

}  // namespace dovivi
