#pragma once
// What a long operation (reading, converting, building a PDF, aligning) and whoever started it
// share while it runs: a cancel flag the operation polls, and its progress as a fraction with a
// Vietnamese message. The owner (the window thread) may cancel and read progress at any time
// while a worker runs the operation; everything else belongs to the thread running it.
//
// Operations take a `Feedback*` that defaults to none; the free functions at the end do nothing
// without one, so a caller that wants neither progress nor cancelling passes nothing.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/model/error.hpp"

namespace dovivi {

// The operation stopped because its owner cancelled it: not a failure to report.
struct Cancelled : Error {
    Cancelled();  // "Đã hủy."
};

inline constexpr std::string_view MSG_CANCELLED = "Đã hủy.";

class Feedback {
  public:
    // Called on the thread that runs the operation, with the overall fraction (0..1, never
    // decreasing) and the current message. Reports closer than 1% with the same message are
    // not passed on, so a window can post every call to its own thread.
    using OnProgress = std::function<void(double fraction, const std::string& message)>;

    Feedback() = default;
    explicit Feedback(OnProgress on_progress) : m_on_progress(std::move(on_progress)) {}
    Feedback(const Feedback&) = delete;
    Feedback& operator=(const Feedback&) = delete;

    // Any thread.
    void cancel() noexcept { m_cancelled.store(true, std::memory_order_relaxed); }
    // Any thread; one relaxed atomic load, cheap enough to poll every few thousand items.
    bool cancelled() const noexcept { return m_cancelled.load(std::memory_order_relaxed); }
    // The latest overall fraction reported, 0..1.
    double fraction() const noexcept { return m_fraction.load(std::memory_order_relaxed); }
    // The latest message reported (empty before the first).
    std::string message() const;

    // Throws Cancelled once cancel() was called. Any thread of the operation may poll it.
    void check() const {
        if (cancelled()) throw Cancelled();
    }

    // The thread running the operation: fraction (0..1) of the current stage, with a new
    // message or keeping the last one.
    void report(double fraction, std::string_view message);
    void report(double fraction);

    // While it lives, reports made through the feedback cover [from, to] of the enclosing
    // stage's range (the whole operation when none encloses it), so a reader that reports
    // 0..1 fills only its share of a longer load. Without a feedback object it does nothing.
    class Stage {
      public:
        Stage(Feedback* feedback, double from, double to);
        ~Stage();
        Stage(const Stage&) = delete;
        Stage& operator=(const Stage&) = delete;

      private:
        Feedback* m_feedback;
        double m_saved_from = 0.0;
        double m_saved_to = 1.0;
    };

  private:
    void publish(double local_fraction, const std::string* message);

    OnProgress m_on_progress;
    std::atomic<bool> m_cancelled{false};
    std::atomic<double> m_fraction{0.0};
    std::atomic<std::shared_ptr<const std::string>> m_message{std::make_shared<const std::string>()};
    // The running thread's own: the current stage's range and what was last passed on.
    double m_from = 0.0;
    double m_to = 1.0;
    double m_sent_fraction = -1.0;
    std::string m_last_message;
};

// Throws Cancelled when a feedback object is given and cancelled.
inline void check_cancel(const Feedback* feedback) {
    if (feedback != nullptr) feedback->check();
}

// True when a feedback object is given and cancelled.
inline bool is_cancelled(const Feedback* feedback) noexcept {
    return feedback != nullptr && feedback->cancelled();
}

inline void report(Feedback* feedback, double fraction, std::string_view message) {
    if (feedback != nullptr) feedback->report(fraction, message);
}

inline void report(Feedback* feedback, double fraction) {
    if (feedback != nullptr) feedback->report(fraction);
}

}  // namespace dovivi
