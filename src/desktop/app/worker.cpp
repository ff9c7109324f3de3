#include "desktop/app/worker.hpp"

#include <atomic>
#include <thread>

#include "core/platform/platform.hpp"
#include "desktop/app/crash.hpp"

namespace dovivi::desktop {

namespace {
std::atomic<int> g_running{0};
}

void start_worker(std::function<void()> fn) {
    ++g_running;
    try {
        std::thread([fn = std::move(fn)]() mutable {
            platform::background_thread_priority();
            try {
                fn();
            } catch (...) {
                _log_crash(std::current_exception());
            }
            // The job's own copies go first; then what its temporaries left free goes back to the
            // system, or a loaded drawing keeps the reader's working memory resident too.
            fn = nullptr;
            platform::release_free_memory();
            --g_running;
        }).detach();
    } catch (...) {
        --g_running;
        throw;
    }
}

int running_workers() {
    return g_running.load();
}

}  // namespace dovivi::desktop
