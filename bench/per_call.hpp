#pragma once
// Per-call timing for benchmarks whose calls vary (pointer positions, clicks, queries): the
// median, 90th percentile and maximum of single calls say more than a mean.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

// Times each call of fn(k) for k = 0, 1, ... and reports the median, p90 and max in ms.
template <class Fn>
void per_call(benchmark::State& st, Fn&& fn) {
    std::vector<double> ms;
    std::size_t k = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        fn(k++);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    st.counters["median_ms"] = ms[ms.size() / 2];
    st.counters["p90_ms"] = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
    st.counters["max_ms"] = ms.back();
}
