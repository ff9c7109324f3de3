#include "core/readers/dwg.hpp"

#include <openssl/evp.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/platform_process.hpp"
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
constexpr const char* CACHE_FOLDER = "do2vur_cache";
constexpr const char* MSG_NO_OUTPUT = "ODA File Converter không chuyển được file DWG này.";
constexpr const char* MSG_INCOMPLETE =
    "ODA File Converter chuyển đổi chưa xong hoặc bị lỗi (file DXF bị cắt cụt). Hãy thử đọc lại.";
constexpr std::size_t TAIL_BYTES = 64;  // "EOF" must lie within the last 64 bytes of a complete DXF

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

std::string md5_hex(std::string_view s) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    EVP_Digest(s.data(), s.size(), digest.data(), &len, EVP_md5(), nullptr);
    static const char* HEX = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 15]);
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

// A new, empty folder in the temporary folder whose name begins with prefix.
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
        if (fs::create_directory(tmp / name, ec)) return tmp / name;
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
    return platform::temp_dir() / CACHE_FOLDER;
}

std::string _cache_key(std::string_view abs_path_utf8, std::int64_t mtime_s, std::uintmax_t size) {
    return md5_hex(lower_utf8(abs_path_utf8)).substr(0, 12) + "_" + std::to_string(mtime_s) + "_" +
           std::to_string(size);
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
    return tail.find("EOF") != std::string::npos;
}

fs::path dwg_to_dxf(const fs::path& dwg_path, const OdaLimits& limits, Feedback* feedback) {
    // Looked for first, so that without a converter nothing is created in the temporary folder.
    auto converter = find_oda_converter();
    if (!converter) throw OdaNotFound(oda_not_found_message());

    std::string key = detail::_cache_key(dwg_path);
    fs::path cache_dir = detail::_cache_dir();
    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    if (ec)
        throw Error("Không tạo được thư mục bộ nhớ đệm: " + platform::path_to_utf8(cache_dir) + " (" + ec.message() +
                    ")");
    fs::path cached = cache_dir / platform::path_from_utf8(key + ".dxf");
    if (fs::exists(cached, ec)) {
        if (dxf_complete(cached)) return cached;
        std::error_code ignored;  // a file that cannot be removed is replaced by the move below
        fs::remove(cached, ignored);
    }

    WorkFolders work;
    fs::path in_dir = unique_folder("zt_in_");
    work.paths.push_back(in_dir);
    fs::path out_dir = unique_folder("zt_out_");
    work.paths.push_back(out_dir);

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
    // The converter is a Qt program: without a display it needs the offscreen platform.
    if (!platform::has_display() && !platform::env("QT_QPA_PLATFORM"))
        options.extra_env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    const std::vector<std::string> args = {
        platform::path_to_utf8(in_dir), platform::path_to_utf8(out_dir), "ACAD2018", "DXF", "0", "1",
        platform::path_to_utf8(name),
    };
    check_cancel(feedback);
    report(feedback, 0.0, "Đang chuyển DWG sang DXF bằng ODA File Converter…");
    auto outcome = platform::run_process(*converter, args, options);
    check_cancel(feedback);
    if (outcome.timed_out) {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(limits.timeout).count();
        throw Error("ODA File Converter chạy quá " + std::to_string(secs) +
                    " giây nên đã bị dừng; file DWG chưa được chuyển sang DXF.");
    }

    fs::path output = out_dir / name;
    output.replace_extension(".dxf");
    if (!fs::exists(output, ec)) throw Error(MSG_NO_OUTPUT);

    // The converter may still be writing through a child it left behind: wait until the size
    // stands still and the end marker is there.
    bool complete = false;
    std::optional<std::uintmax_t> previous;
    bool first = true;
    for (int round = 0; round < limits.wait_rounds; ++round) {
        auto size = size_of(output);
        if (!first && size == previous && dxf_complete(output)) {
            complete = true;
            break;
        }
        first = false;
        previous = size;
        std::this_thread::sleep_for(limits.pause);
    }
    if (!complete) throw Error(MSG_INCOMPLETE);

    move_into_cache(output, cached);
    return cached;
}

std::vector<Feature> read_dwg(const fs::path& path, Feedback* feedback) {
    return read_dwg_result(path, feedback).features;
}

ReadResult read_dwg_result(const fs::path& path, Feedback* feedback) {
    fs::path dxf;
    {
        Feedback::Stage stage(feedback, 0.0, 0.5);
        dxf = dwg_to_dxf(path, {}, feedback);
    }
    Feedback::Stage stage(feedback, 0.5, 1.0);
    return read_dxf_result(dxf, DXF_FLATTEN_TOL, feedback);
}

}  // namespace dovivi
