#include "desktop/app/worker.hpp"

#include <array>
#include <atomic>
#include <thread>

#include "core/platform/platform.hpp"
#include "desktop/app/crash.hpp"

namespace dovivi::desktop {

namespace {
std::atomic<int> g_running{0};
// Running writers by kind (Writes as index; the first slot unused).
std::array<std::atomic<int>, 4> g_writing{};
}  // namespace

void start_worker(std::function<void()> fn, Writes writes) {
    std::atomic<int>& writing = g_writing[static_cast<std::size_t>(writes)];
    ++g_running;
    if (writes != Writes::nothing) ++writing;
    try {
        std::thread([fn = std::move(fn), writes, &writing]() mutable {
            platform::background_thread_priority();
            try {
                fn();
            } catch (...) {
                _log_crash(std::current_exception());
            }
            // The job's own copies go first; then what its temporaries left free goes back to the
            // system, or a loaded drawing keeps the reader's working memory resident too.
            fn = nullptr;
            // The file is whole (or the write failed and said so) before a closing window sees
            // this worker gone.
            if (writes != Writes::nothing) --writing;
            platform::release_free_memory();
            --g_running;
        }).detach();
    } catch (...) {
        if (writes != Writes::nothing) --writing;
        --g_running;
        throw;
    }
}

int running_workers() {
    return g_running.load();
}

Writes running_writes() {
    for (Writes w : {Writes::project, Writes::export_file, Writes::pdf})
        if (g_writing[static_cast<std::size_t>(w)].load() > 0) return w;
    return Writes::nothing;
}

}  // namespace dovivi::desktop
