/*
 * Turns failures into text entries and appends them to the log file. write() first checks the
 * repeat table under the lock, builds the entry without it, then takes it again to rotate the
 * file, add the run header if none is written yet, and append. The details_of() functions turn a
 * caught exception into the plain text that write() accepts.
 */
#include "core/platform/errlog.hpp"

#include <ctime>
#include <map>
#include <mutex>
#include <typeinfo>
#include <utility>

#include "core/model/text.hpp"

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

#include "core/platform/data_folder.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"

namespace dovivi::errlog {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// The log's process-wide state: the one lock, the repeat table and the header flag.
struct State {
    std::mutex lock;
    // When each kind and message was last accepted. A dropped repeat does not renew the time: with
    // one message at 0, 60 and 120 seconds, the second is dropped and the third is logged.
    std::map<std::pair<std::string, std::string>, Clock::time_point> seen;
    bool header_written = false;
    // Empty means the system clock. It is called with the lock held, so it must not call write()
    // or set_clock().
    std::function<Clock::time_point()> clock;
};

State& state() {
    static State s;
    return s;
}

// Call with the lock held, since set_clock() may replace the function from another thread.
Clock::time_point now_from(const State& s) {
    return s.clock ? s.clock() : Clock::now();
}

// "2025-03-07 14:05:09" in local time.
std::string local_time_text(Clock::time_point t) {
    std::time_t tt = Clock::to_time_t(t);
    std::tm tm{};
#if defined(_WIN32)
    // The variants that fill the caller's tm are needed because entries are built outside the
    // lock, and std::localtime shares one buffer.
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

std::string demangle(const char* name) {
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    if (status == 0 && out) return out.get();
#endif
    return name;
}

void rstrip(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

// Text that ends in a line feed would get a last line of four spaces only, so entry_text() strips
// the end first.
void append_indented(std::string& out, const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += "    ";
        out.append(text, start, end - start);
        out += '\n';
        start = end + 1;
    }
}

std::string entry_text(Clock::time_point now, std::string_view kind, std::string_view message,
                       const std::optional<FailureDetails>& details, std::string_view context) {
    std::string out = "[" + local_time_text(now) + "] " + detail::label(kind) + ": ";
    out.append(message);
    out += '\n';
    if (!context.empty()) {
        out += "    File đang mở: ";
        out.append(context);
        out += '\n';
    }
    if (details) {
        std::string text = details->type;
        // The colon appears only between a type and a message; a message without a type stands
        // alone.
        if (!details->message.empty()) text += (text.empty() ? "" : ": ") + details->message;
        if (!details->call_chain.empty()) text += "\n" + details->call_chain;
        rstrip(text);
        if (!text.empty()) append_indented(out, text);
    }
    return out;
}

}  // namespace

FailureDetails details_of(const std::exception& e) {
    // typeid on the reference gives the dynamic type, so a derived exception appears under its own
    // name.
    return {demangle(typeid(e).name()), e.what(), {}};
}

FailureDetails details_of(const std::exception_ptr& e) {
    if (!e) return {"unknown", "", {}};
    try {
        // Rethrowing is how the held object can be reached and its type told apart.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return details_of(ex);
    } catch (...) {
        return {"unknown", "", {}};
    }
}

fs::path log_dir() {
    return data_dir();
}

fs::path log_path() {
    return log_dir() / "loi.log";
}

bool write(std::string_view kind, std::string_view message, const std::optional<FailureDetails>& details,
           std::string_view context) noexcept {
    try {
        State& s = state();
        Clock::time_point now;
        std::pair<std::string, std::string> key{std::string(kind), std::string(message)};
        {
            std::lock_guard<std::mutex> guard(s.lock);
            now = now_from(s);
            // A crash skips the lookup, so it is written however recently the same one was.
            if (kind != "crash") {
                auto it = s.seen.find(key);
                if (it != s.seen.end() && now - it->second < std::chrono::seconds(REPEAT_SECONDS)) return true;
            }
            // Recorded before the write, so that a second thread with the same message is dropped
            // while this one is still building its entry.
            s.seen[key] = now;
            // The 501st pair empties the whole table, itself included; a message logged just
            // before can then appear again.
            if (s.seen.size() > REPEAT_LIMIT) s.seen.clear();
        }

        const std::string entry = entry_text(now, kind, message, details, context);

        // Rotation, header choice and append share one hold of the lock, so two threads cannot
        // both write the header or move the file in between each other's steps.
        std::lock_guard<std::mutex> guard(s.lock);
        const fs::path path = log_path();
        detail::rotate(path);
        // Header and entry in one append, so that a failure leaves neither behind alone.
        const std::string text = s.header_written ? entry : "\n" + detail::run_header(now) + "\n" + entry;
        if (!append_to_file(path, text)) {
            // Lost: logging must never become a failure of its own. Not counted as seen, so the
            // same message is tried again once the log can take it.
            s.seen.erase(key);
            return false;
        }
        // Set only after a successful append, so a failed first entry leaves the header to the
        // next one.
        s.header_written = true;
        return true;
    } catch (...) {
        // Logging never raises; an entry that cannot be built is lost.
        return false;
    }
}

void open_folder() noexcept {
    try {
        std::error_code ec;
        const fs::path log = log_path();
        if (fs::exists(log, ec)) {
            platform::show_in_file_manager(log);
        } else {
            platform::shell_open(log_dir());
        }
    } catch (...) {
        // Opening a folder is a courtesy; the about dialog stays usable without it.
    }
}

namespace detail {

std::string version() {
    return std::string(APP_NAME) + " " + APP_VERSION;
}

void rotate(const fs::path& log) {
    std::error_code ec;
    auto size = fs::file_size(log, ec);
    // A log that does not exist yet sets ec and ends here.
    if (ec || size <= MAX_BYTES) return;
    fs::path old = log;
    old.replace_filename("loi.cu.log");
    // One older log is kept at most: the previous "loi.cu.log" goes before the current log takes
    // its name.
    fs::remove(old, ec);
    fs::rename(log, old, ec);  // a failure leaves the log growing, which is better than losing it
}

std::string label(std::string_view kind) {
    if (kind == "err") return "LỖI";
    if (kind == "warn") return "CẢNH BÁO";
    if (kind == "crash") return "LỖI BẤT NGỜ";
    // A kind without its own label still gets a readable one: "info" becomes "INFO".
    return upper_ascii(kind);
}

// write() calls this with the lock held, so it must not take the lock itself.
std::string run_header(Clock::time_point now) {
    return "===== " + version() + " · " + platform::os_version() + " · " + platform::runtime_name() + " · mở lúc " +
           local_time_text(now) + " =====";
}

void set_clock(std::function<Clock::time_point()> clock) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.clock = std::move(clock);
}

// A clock set by set_clock() stays in place.
void reset_for_tests() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.seen.clear();
    s.header_written = false;
}

}  // namespace detail

}  // namespace dovivi::errlog
