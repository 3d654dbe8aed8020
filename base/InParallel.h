#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace mg
{

/** How many threads offline work may use at once; 0 (the default) means one
    per core. A batch job that is given fewer cores than the machine has says
    so here (the renderer's --threads, or Slurm's SLURM_CPUS_PER_TASK). */
inline std::atomic<unsigned> parallelThreads { 0 };

/** Runs job (i) for every i in [0, count), one job per core at a time, and
    returns when all have run. Offline work only (analysis, models): it starts
    threads. */
template <typename Job>
void inParallel (size_t count, Job&& job)
{
    std::atomic<size_t> next { 0 };
    const auto work = [&] {
        for (auto i = next++; i < count; i = next++)
            job (i);
    };
    const auto cores = parallelThreads.load() > 0 ? parallelThreads.load() : std::thread::hardware_concurrency();
    const auto threads = std::min<size_t> (count, std::max (1u, cores));
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < threads; ++k)
        helpers.emplace_back (work);
    work();
    for (auto& h : helpers)
        h.join();
}

} // namespace mg
