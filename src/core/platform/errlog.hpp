#pragma once
// The plain-text error log "loi.log" in the per-user data folder, the file users send to
// support. One process-wide lock guards the repeat table and the append; nothing here raises.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/version.hpp"

namespace dovivi {

// The program's identity, shown in window titles, message boxes and the log's run header;
// APP_VERSION comes from the build (core/model/version.hpp).
inline constexpr const char* APP_NAME = "DI Dovivi";

namespace errlog {

// A log larger than this (strictly) is moved to "loi.cu.log" before the next entry.
inline constexpr std::uintmax_t MAX_BYTES = 1000000;
// The same kind and message within this many seconds is dropped (never for "crash").
inline constexpr int REPEAT_SECONDS = 120;
// A run that logs many distinct messages must not grow the repeat table without bound.
inline constexpr std::size_t REPEAT_LIMIT = 500;

// What went wrong, as plain text: the failure's type and message and, when known, the chain
// of calls that led to it (one call per line).
struct FailureDetails {
    std::string type;
    std::string message;
    std::string call_chain;
};

// Details of a caught exception (its demangled type name and what()).
FailureDetails details_of(const std::exception& e);
// Details of whatever the pointer holds; "unknown" for a non-standard exception.
FailureDetails details_of(const std::exception_ptr& e);

// The per-user data folder, created if missing (failures ignored).
std::filesystem::path log_dir();
// log_dir()/"loi.log".
std::filesystem::path log_path();

// Appends one entry: "[{time}] {label}: {message}", then "    File đang mở: {context}" when a
// context is given (non-empty), then the details, each line indented by four spaces.
// The first entry of a run is preceded by an empty line and the run header. True when the
// entry is in the log (a repeat dropped counts: its first is there); false when it could not
// be written (a full disk, no permission, anything but a regular file where the log should
// be), so that the caller does not send the user to a log that lacks it. Never raises and
// never waits on what lies at the log's place.
bool write(std::string_view kind, std::string_view message, const std::optional<FailureDetails>& details = std::nullopt,
           std::string_view context = {}) noexcept;

// Shows the log in the system's file manager (the data folder when there is no log yet).
// Never raises, never waits for the file manager.
void open_folder() noexcept;

namespace detail {

// "DI Dovivi 1.0.4".
std::string version();

// "loi.log" → "loi.cu.log" when it is larger than MAX_BYTES; failures ignored.
void rotate(const std::filesystem::path& log);

// The label of a kind: "LỖI", "CẢNH BÁO", "LỖI BẤT NGỜ", else the kind in upper case.
std::string label(std::string_view kind);

// "===== DI Dovivi 1.0.4 · {os} · {runtime} · mở lúc {time} =====" (no line feed).
std::string run_header(std::chrono::system_clock::time_point now);

// Tests replace the wall clock to place entries seconds apart without waiting; an empty
// function restores the system clock.
void set_clock(std::function<std::chrono::system_clock::time_point()> clock);

// Forgets the repeat table and the header flag, as at the start of a run (tests only).
void reset_for_tests();

}  // namespace detail

}  // namespace errlog
}  // namespace dovivi
