// What a process costs while its threads should be asleep: CPU time and context switches per second.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <thread>

inline double cpu_seconds(const rusage &u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Each iteration sleeps for `window` on the benchmark's thread and counts what the rest of the process
// spent meanwhile. A thread that spins shows as about 1000 ms of CPU per second.
inline void measure_idle_cost(benchmark::State &state, std::chrono::seconds window)
{
    double cpu = 0;
    double switches = 0;
    double seconds = 0;
    for (auto _ : state) {
        rusage before = {};
        rusage after = {};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(window);
        const auto end = std::chrono::steady_clock::now();
        getrusage(RUSAGE_SELF, &after);
        cpu += cpu_seconds(after) - cpu_seconds(before);
        switches +=
            static_cast<double>((after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
        const double elapsed = std::chrono::duration<double>(end - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["cpu_ms_per_s"] = 1000.0 * cpu / seconds;
    state.counters["context_switches_per_s"] = switches / seconds;
}
