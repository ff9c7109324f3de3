#pragma once
// The top of a workflow's worker thread: whatever work throws goes back as the workflow's
// failure, with its Vietnamese message and details; only a failure that is no std::exception
// counts as unexpected and is recorded as such first; a cancel is no failure. Nothing escapes
// the thread.

#include <QString>
#include <exception>

#include "core/model/error.hpp"
#include "core/model/feedback.hpp"
#include "core/platform/errlog.hpp"
#include "desktop/app/crash.hpp"
#include "desktop/app/qt_text.hpp"

namespace dovivi::desktop {

// Runs work(); on a failure, failed(message, details); when the work was cancelled from its
// feedback, stopped(). Worker thread.
template <class Work, class Failed, class Stopped = void (*)()>
void run_reporting(
    Work&& work, Failed&& failed, Stopped&& stopped = [] {}) {
    try {
        work();
    } catch (const Cancelled&) {
        stopped();
    } catch (const std::exception& e) {
        failed(QString::fromUtf8(error_text(e).c_str()), errlog::details_of(e));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        _log_crash(failure);
        failed(qs(crash_message(failure)), errlog::details_of(failure));
    }
}

}  // namespace dovivi::desktop
