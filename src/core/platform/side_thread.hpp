#pragma once
// Work split in two: one part on a thread of its own beside the caller's. Where no thread can
// be had (memory is short, or the process may start no more threads), that part runs on the
// caller's thread when it is joined, so the work is done either way, only slower.

#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace dovivi {

class SideThread {
  public:
    // Starts work on a thread of its own, or keeps it for join() when none can be started.
    explicit SideThread(std::function<void()> work) : m_work(std::move(work)) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread (its stack could not be mapped, or the limit is reached): join() runs it.
        }
    }
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    // Waits for the work, or does it now when it has no thread, and throws what it threw.
    void join() {
        if (m_thread.joinable())
            m_thread.join();
        else if (m_work)
            run();
        m_work = nullptr;
        if (m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
    }

    // A running thread is waited for; work that has no thread is not done (the caller failed).
    ~SideThread() {
        if (m_thread.joinable()) m_thread.join();
    }

  private:
    void run() {
        try {
            m_work();
        } catch (...) {
            m_error = std::current_exception();
        }
    }

    std::function<void()> m_work;
    std::exception_ptr m_error;
    std::thread m_thread;  // last: started once the rest is in place
};

}  // namespace dovivi
