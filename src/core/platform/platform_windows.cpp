// The Windows side of the platform layer: wide-character system calls, the shell's verbs
// and the file manager. Every text crosses as UTF-8 and is converted here.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h needs the types windows.h declares.
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/platform.hpp"
#include "core/platform/wide_text.hpp"

namespace dovivi::platform {

namespace fs = std::filesystem;

std::wstring widen(std::string_view s) {
    if (s.empty() || s.size() > 0x3FFFFFFF) return {};
    const int len = static_cast<int>(s.size());
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), len, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), len, out.data(), n);
    return out;
}

std::string narrow(std::wstring_view s) {
    if (s.empty() || s.size() > 0x1FFFFFFF) return {};
    const int len = static_cast<int>(s.size());
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), len, out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? p : abs.lexically_normal();
}

// ShellExecuteW reports success as a value greater than 32.
bool shell_verb(const wchar_t* verb, const std::wstring& target) {
    auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, verb, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return rc > 32;
}

// True when a program is registered for verb on files of this kind, or target is a folder.
// Asked first because for a kind nobody registered Windows may show its "How do you want to
// open this file?" dialog instead of failing, and callers have their own answer to offer (the
// download page of the program that is missing).
bool has_handler(const wchar_t* verb, const fs::path& target) {
    std::error_code ec;
    if (fs::is_directory(target, ec)) return true;
    const std::wstring ext = target.extension().wstring();
    if (ext.empty()) return false;
    for (ASSOCSTR what : {ASSOCSTR_COMMAND, ASSOCSTR_DELEGATEEXECUTE}) {
        DWORD n = 0;
        const HRESULT hr = AssocQueryStringW(ASSOCF_INIT_IGNOREUNKNOWN, what, ext.c_str(), verb, nullptr, &n);
        if ((hr == S_OK || hr == S_FALSE) && n > 1) return true;
    }
    return false;
}

bool shell_file_verb(const wchar_t* verb, const fs::path& path) {
    const fs::path target = absolute_or_same(path);
    return has_handler(verb, target) && shell_verb(verb, target.wstring());
}

}  // namespace

std::optional<std::string> env(const char* name) {
    std::wstring wname = widen(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring buf(n, L'\0');
    DWORD m = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    if (m == 0 || m >= n) return std::nullopt;
    buf.resize(m);
    return narrow(buf);
}

fs::path home_dir() {
    if (auto h = env("USERPROFILE")) return path_from_utf8(*h);
    return fs::path(L"C:\\");
}

fs::path temp_dir() {
    std::error_code ec;
    auto p = fs::temp_directory_path(ec);
    return ec ? fs::path(L"C:\\Windows\\Temp") : p;
}

bool show_in_file_manager(const fs::path& file) noexcept {
    try {
        // explorer.exe by its full path from the Windows folder, never by a search that a
        // stray explorer.exe in the working folder could answer.
        wchar_t windir[MAX_PATH];
        UINT len = GetWindowsDirectoryW(windir, MAX_PATH);
        if (len == 0 || len >= MAX_PATH) return false;
        std::wstring exe = std::wstring(windir, len) + L"\\explorer.exe";
        // A Windows path cannot contain a double quote, so quoting it is enough.
        std::wstring cmd = L"\"" + exe + L"\" /select,\"" + absolute_or_same(file).wstring() + L"\"";
        std::vector<wchar_t> line(cmd.begin(), cmd.end());
        line.push_back(L'\0');

        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return true;
    } catch (...) {
        return false;
    }
}

bool shell_open(const fs::path& path) noexcept {
    try {
        return shell_file_verb(L"open", path);
    } catch (...) {
        return false;
    }
}

bool shell_print(const fs::path& path) noexcept {
    try {
        return shell_file_verb(L"print", path);
    } catch (...) {
        return false;
    }
}

bool open_url(const std::string& url) noexcept {
    try {
        if (!detail::is_web_url(url)) return false;
        return shell_verb(L"open", widen(url));
    } catch (...) {
        return false;
    }
}

std::string os_version() {
    // GetVersionEx answers what the manifest claims, not the real system; RtlGetVersion does not.
    using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        if (fn != nullptr && fn(&info) == 0) {
            return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
                   std::to_string(info.dwBuildNumber);
        }
    }
    return "Windows";
}

fs::path program_dir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) break;
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf).parent_path();
        }
        if (buf.size() >= 32768) break;  // the longest path Windows knows
        buf.resize(buf.size() * 2);
    }
    std::error_code ec;
    return fs::current_path(ec);
}

namespace {

// The calls below exist only on newer systems, so they are looked up, never linked.
template <typename Fn>
Fn proc(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void enable_hidpi() noexcept {
    // The taskbar groups the program's windows under its own icon, not under the host process.
    using SetAppId = HRESULT(WINAPI*)(PCWSTR);
    if (auto set_id = proc<SetAppId>(LoadLibraryW(L"shell32.dll"), "SetCurrentProcessExplicitAppUserModelID"))
        set_id(L"KAROVA.DIDovivi");

    // Per-monitor awareness, newest form first: version 2 (Windows 10 1703) is what Qt itself
    // asks for, so declaring anything older first would only hold the window back.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (auto set_context = proc<SetContext>(user32, "SetProcessDpiAwarenessContext")) {
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
        if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return;
    }
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (auto set_awareness = proc<SetAwareness>(LoadLibraryW(L"shcore.dll"), "SetProcessDpiAwareness")) {
        if (SUCCEEDED(set_awareness(2))) return;  // PROCESS_PER_MONITOR_DPI_AWARE
    }
    using SetAware = BOOL(WINAPI*)();
    if (auto set_aware = proc<SetAware>(user32, "SetProcessDPIAware")) set_aware();
}

void background_thread_priority() noexcept {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

void release_free_memory() noexcept {
    _heapmin();
}

void keep_large_blocks_apart() noexcept {}

std::vector<std::string> utf8_args(int argc, char** argv) {
    // argv holds the ANSI code page's rendering, which loses Vietnamese letters.
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(narrow(wide[i]));
    LocalFree(wide);
    return out;
}

void prepare_console() noexcept {
    SetConsoleOutputCP(CP_UTF8);
    // Both streams byte for byte as on Linux: a console shows a bare line feed as a new line.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void fail_oversized_writes() noexcept {}

void add_program_fonts() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(program_dir() / "fonts", ec)) {
            const auto ext = entry.path().extension().wstring();
            if (_wcsicmp(ext.c_str(), L".ttf") == 0 || _wcsicmp(ext.c_str(), L".otf") == 0)
                AddFontResourceExW(entry.path().c_str(), FR_PRIVATE, nullptr);  // a missing font only falls back
        }
    });
}

bool font_family_installed(const std::string& family) noexcept {
    const std::wstring name = widen(family);
    if (name.empty() || name.size() >= LF_FACESIZE) return false;
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    wcscpy(lf.lfFaceName, name.c_str());
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) return false;
    bool found = false;
    EnumFontFamiliesExW(
        dc, &lf,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found_flag) -> int {
            *reinterpret_cast<bool*>(found_flag) = true;
            return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

}  // namespace dovivi::platform
