/*
 * Turns exceptions that nobody handled into crash log entries. The terminate handler passes the
 * current exception to _log_crash, and the application's notify does the same unless on_failure is
 * set, in which case that callback receives it instead.
 */
#include "desktop/app/crash.hpp"

#include <cstdlib>

#include "core/platform/errlog.hpp"

namespace dovivi::desktop {

std::string crash_message(const std::exception_ptr& failure) {
    const errlog::FailureDetails d = errlog::details_of(failure);
    return d.type + ": " + d.message;
}

bool _log_crash(const std::exception_ptr& failure, std::string_view context) noexcept {
    try {
        return errlog::write("crash", crash_message(failure), errlog::details_of(failure), context);
    } catch (...) {
        // Building the message ran out of memory: nothing more can be recorded.
        return false;
    }
}

namespace {

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
    // Null when terminate was called without an exception being handled; nothing is logged then.
    if (std::exception_ptr failure = std::current_exception()) _log_crash(failure);
    if (g_previous_terminate != nullptr) g_previous_terminate();
    // A terminate handler must not return, so this covers a missing previous handler or one that
    // comes back.
    std::abort();
}

}  // namespace

void install_crash_hooks() {
    std::terminate_handler previous = std::set_terminate(on_terminate);
    // On a repeated install the previous handler is on_terminate itself; storing it would make it
    // call itself endlessly.
    if (previous != on_terminate) g_previous_terminate = previous;
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (on_failure)
            on_failure(failure);
        else
            _log_crash(failure);
        return false;
    }
}

GuardedApplication* GuardedApplication::instance() {
    return dynamic_cast<GuardedApplication*>(qApp);
}

}  // namespace dovivi::desktop
