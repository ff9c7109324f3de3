#pragma once
// Background workers of the window: each long operation runs on its own thread, which nobody
// waits for at exit, and hands its results back to the window thread as queued calls.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <functional>
#include <utility>

namespace dovivi::desktop {

// What a worker writes for the user: the window is not closed under such a worker, since
// nothing would be left of the file the user asked for.
enum class Writes { nothing, project, export_file, pdf };

// Runs fn on a new thread that is not waited for. A failure escaping fn is recorded as
// unexpected ("LỖI BẤT NGỜ"); nothing escapes the thread. Window thread.
void start_worker(std::function<void()> fn, Writes writes = Writes::nothing);

// How many workers are still running. The program's exit skips tearing down what a running
// worker may still use.
int running_workers();

// What the running workers are writing for the user: Writes::nothing when none is, else the
// kind of the one started first among those still running.
Writes running_writes();

// Runs fn(window) on the window thread, unless the window is gone by then. Any thread; the
// pointer must have been taken on the window thread (before the worker started).
template <class Window, class Fn>
void post_to(QPointer<Window> window, Fn fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [window = std::move(window), fn = std::move(fn)]() mutable {
            if (window) fn(*window);
        },
        Qt::QueuedConnection);
}

}  // namespace dovivi::desktop
