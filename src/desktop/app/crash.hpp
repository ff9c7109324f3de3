#pragma once
// Unexpected failures, wherever they happen, end up in the error log as "LỖI BẤT NGỜ" with
// their details: on the main thread outside the event loop (the program entry's own guard and
// the terminate handler), on other threads (the workers' guard), and inside GUI callbacks (the
// application's notify), after which the window stays usable.

#include <QApplication>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace dovivi::desktop {

// "{type name}: {failure message}" of a failure, as the error log's crash entries name it.
std::string crash_message(const std::exception_ptr& failure);

// Records an unexpected failure (kind "crash") with its details and the given context (the
// open file's path, when one is set); true when the entry is in the log. Never raises.
bool _log_crash(const std::exception_ptr& failure, std::string_view context = {}) noexcept;

// Makes a failure that reaches std::terminate (an exception nobody caught, on any thread) leave
// its crash entry before the process ends.
void install_crash_hooks();

// The program's application object: a failure thrown out of an event handler, a timer or a
// slot is caught here instead of ending the program, and handed to on_failure (or, without
// one, only recorded).
class GuardedApplication : public QApplication {
  public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Window thread; runs after the failed handler was abandoned.
    std::function<void(std::exception_ptr)> on_failure;

    // The running instance, or nullptr when the application object is a plain QApplication.
    static GuardedApplication* instance();
};

}  // namespace dovivi::desktop
