#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace mg::quellor::assist
{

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
    const auto threads = std::min<size_t> (count, std::max (1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < threads; ++k)
        helpers.emplace_back (work);
    work();
    for (auto& h : helpers)
        h.join();
}

} // namespace mg::quellor::assist
