/*
 * Drives one progress and cancel object from nested stages and from two threads. Reports made
 * inside a stage are scaled to its share of the enclosing range, then filtered before they reach
 * the callback, while a cancel flag travels the other way, from the owner to a polling worker. The
 * free helpers accept a null pointer, so an operation can run without anyone watching.
 */
#include "core/model/feedback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dovivi {
namespace {

using Calls = std::vector<std::pair<double, std::string>>;

TEST(Feedback, NestedStagesFillTheirShareAndTheFractionNeverGoesBack) {
    Calls calls;
    Feedback fb([&](double f, const std::string& m) { calls.emplace_back(f, m); });
    {
        // The braces matter: a stage's share applies until its object is destroyed, when the
        // enclosing range comes back.
        Feedback::Stage read(&fb, 0.0, 0.8);
        fb.report(0.0, "đọc");
        {
            Feedback::Stage convert(&fb, 0.0, 0.5);  // 0 .. 0.4 overall
            fb.report(0.5);
            fb.report(0.503);  // under 1% further with the same message: not passed on
            fb.report(0.2);    // backwards: held where it was
        }
        Feedback::Stage parse(&fb, 0.5, 1.0);  // 0.4 .. 0.8 overall
        fb.report(0.5, "phân tích");
        fb.report(2.0);  // out of range: the stage's end
    }
    fb.report(1.0, "xong");
    fb.report(1.0, "xong");  // nothing new

    // Eight reports give five calls. In "convert", 0.5 lands at 0.5 * 0.4 = 0.2, and a report
    // without a message keeps the previous one; in "parse", 0.5 lands at 0.4 + 0.5 * 0.4 = 0.6.
    const Calls want = {{0.0, "đọc"}, {0.2, "đọc"}, {0.6, "phân tích"}, {0.8, "phân tích"}, {1.0, "xong"}};
    ASSERT_EQ(calls.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(calls[i].first, want[i].first, 1e-12);
        EXPECT_EQ(calls[i].second, want[i].second);
    }
    EXPECT_EQ(fb.fraction(), 1.0);
    EXPECT_EQ(fb.message(), "xong");
}

TEST(Feedback, ACancelFromAnotherThreadStopsThePollingOperationWithItsOwnErrorKind) {
    Feedback fb;
    EXPECT_NO_THROW(fb.check());
    std::atomic<bool> started{false};
    std::thread worker([&] {
        // Raised before polling starts, so the main thread cancels only once the worker is
        // running.
        started = true;
        while (!fb.cancelled()) std::this_thread::yield();
    });
    while (!started) std::this_thread::yield();
    fb.cancel();
    worker.join();
    try {
        fb.check();
        FAIL() << "no Cancelled";
    } catch (const Error& e) {  // an Error like any failure, told apart by its kind
        EXPECT_NE(dynamic_cast<const Cancelled*>(&e), nullptr);
        EXPECT_EQ(std::string(e.what()), "Đã hủy.");
    }
}

TEST(Feedback, TheOwnerReadsProgressWhileTheWorkerReports) {
    Feedback fb;
    std::thread worker([&] {
        // Steps of 0.00005 are far under 1%, but the alternating message makes each report differ
        // from the last.
        for (int i = 0; i <= 20000; ++i) fb.report(i / 20000.0, i % 2 ? "một" : "hai");
    });
    double last = 0.0;
    for (int i = 0; i < 20000; ++i) {
        // Fraction and message are read by separate calls and may come from different reports, so
        // each is checked alone. The message is empty until the first report arrives.
        const double f = fb.fraction();
        EXPECT_GE(f, last);
        last = f;
        const std::string m = fb.message();
        EXPECT_TRUE(m.empty() || m == "một" || m == "hai") << m;
    }
    worker.join();
    EXPECT_EQ(fb.fraction(), 1.0);
}

TEST(Feedback, WithoutAFeedbackObjectTheHelpersDoNothing) {
    Feedback* none = nullptr;
    EXPECT_NO_THROW(check_cancel(none));
    EXPECT_FALSE(is_cancelled(none));
    report(none, 0.5, "x");
    // A stage on a null pointer must survive its destructor too, which runs at the end of this
    // test.
    Feedback::Stage stage(none, 0.2, 0.4);
    Feedback fb;
    fb.cancel();
    EXPECT_TRUE(is_cancelled(&fb));
    EXPECT_THROW(check_cancel(&fb), Cancelled);
}

}  // namespace
}  // namespace dovivi
