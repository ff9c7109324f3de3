#include "core/model/feedback.hpp"

#include <algorithm>
#include <cmath>

namespace dovivi {

namespace {

// Reports closer than this with an unchanged message are not passed on: a progress bar cannot
// show the difference, and a window posts each call to its event queue.
constexpr double MIN_STEP = 0.01;

double unit(double f) {
    if (!(f >= 0.0)) return 0.0;  // NaN too
    return std::min(f, 1.0);
}

}  // namespace

Cancelled::Cancelled() : Error(std::string(MSG_CANCELLED)) {}

std::string Feedback::message() const {
    return *m_message.load();
}

void Feedback::report(double fraction, std::string_view message) {
    const std::string text(message);
    publish(fraction, &text);
}

void Feedback::report(double fraction) {
    publish(fraction, nullptr);
}

void Feedback::publish(double local_fraction, const std::string* message) {
    // Never backwards: a stage that starts over (a strict read retried leniently) keeps the bar.
    const double overall = std::max(m_from + unit(local_fraction) * (m_to - m_from), fraction());
    m_fraction.store(overall, std::memory_order_relaxed);
    const bool new_message = message != nullptr && *message != m_last_message;
    if (new_message) {
        m_message.store(std::make_shared<const std::string>(*message));
        m_last_message = *message;
    }
    if (!m_on_progress) return;
    if (!new_message && overall - m_sent_fraction < MIN_STEP && !(overall >= 1.0 && m_sent_fraction < 1.0)) return;
    m_sent_fraction = overall;
    m_on_progress(overall, m_last_message);
}

Feedback::Stage::Stage(Feedback* feedback, double from, double to) : m_feedback(feedback) {
    if (m_feedback == nullptr) return;
    m_saved_from = m_feedback->m_from;
    m_saved_to = m_feedback->m_to;
    const double span = m_saved_to - m_saved_from;
    m_feedback->m_from = m_saved_from + unit(from) * span;
    m_feedback->m_to = m_saved_from + unit(std::max(from, to)) * span;
}

Feedback::Stage::~Stage() {
    if (m_feedback == nullptr) return;
    m_feedback->m_from = m_saved_from;
    m_feedback->m_to = m_saved_to;
}

}  // namespace dovivi
