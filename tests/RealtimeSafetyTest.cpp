// Proves that the audio path neither allocates nor locks once warmed up.
// The allocator and mutex entry points are interposed for this test binary
// only; they count calls made while the current thread is being watched.
#include "plugin/QuellorProcessor.h"

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace
{
// Thread-local, so only the thread that built a Watch is counted; calls made on other threads are
// never tallied.
thread_local bool watching = false;
// Atomic because the interposed entry points below run on every thread of the binary.
std::atomic<int> allocations { 0 }, locks { 0 };

// Runs inside malloc itself, so it must not allocate or it would recurse.
void noteAllocation() noexcept
{
    if (watching)
        allocations.fetch_add (1);
}

using LockFn = int (*) (pthread_mutex_t*);
// Null until the first lock call, which looks up the next definition with dlsym(RTLD_NEXT); the
// same holds for realTryLock.
LockFn realLock = nullptr;
LockFn realTryLock = nullptr;

/** Counts what the enclosed code does on this thread. */
struct Watch
{
    // Zeroes both counters before watching starts, so each Watch reads only what happened inside
    // its own scope.
    Watch()
    {
        allocations = 0;
        locks = 0;
        watching = true;
    }
    ~Watch() { watching = false; }
};
} // namespace

extern "C"
{
    // glibc's internal allocator entry points; the replacements below forward to them rather than
    // to malloc, which would call back into themselves.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);

    // Each replacement counts once on entry, before forwarding, whether or not the allocation then
    // succeeds.
    void* malloc (size_t n)
    {
        noteAllocation();
        return __libc_malloc (n);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, size_t n)
    {
        noteAllocation();
        // Counted for any arguments, a shrink included.
        return __libc_realloc (p, n);
    }

    void* aligned_alloc (size_t alignment, size_t n)
    {
        noteAllocation();
        // Both aligned entry points forward to __libc_memalign.
        return __libc_memalign (alignment, n);
    }

    int posix_memalign (void** out, size_t alignment, size_t n)
    {
        noteAllocation();
        *out = __libc_memalign (alignment, n);
        // Reports failure as the ENOMEM return value that posix_memalign's contract uses, not
        // through errno.
        return *out != nullptr ? 0 : ENOMEM;
    }

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        // Counted before the real call, so a lock that would block is seen as well.
        if (watching)
            locks.fetch_add (1);
        if (realLock == nullptr)
            realLock = (LockFn) dlsym (RTLD_NEXT, "pthread_mutex_lock");
        return realLock (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        if (watching)
            locks.fetch_add (1);
        if (realTryLock == nullptr)
            realTryLock = (LockFn) dlsym (RTLD_NEXT, "pthread_mutex_trylock");
        return realTryLock (m);
    }
}

// Checks the counters themselves before the engine is judged by them.
TEST (RealtimeSafety, TheWatchSeesAllocationsAndLocks)
{
    std::mutex m;
    {
        Watch w;
        auto* v = new std::vector<float> (100);
        {
            std::lock_guard<std::mutex> g (m);
        }
        delete v;
        // Operator new reaches malloc for the vector object and again for its 100-float buffer,
        // hence at least two; delete adds nothing because free is not interposed.
        EXPECT_GE (allocations.load(), 2);
        // std::mutex takes the lock through pthread_mutex_lock, so the one guard counts exactly
        // once.
        EXPECT_EQ (locks.load(), 1);
    }
}

TEST (RealtimeSafety, EngineNeitherAllocatesNorLocks)
{
    struct Mode
    {
        const char* name;
        bool delta, clipDelta, limitDelta;
    };
    const Mode modes[] = { { "no delta", false, false, false }, { "delta", true, false, false }, { "clip delta", false, true, false }, { "limit delta", false, false, true } };

    auto programme = testsignals::both (testsignals::pinkNoise (-8.0, 48000.0, 0.2));
    // Live runs sweep osLive 0 to 4 with osRender held at 4; render runs sweep osRender 0 to 7
    // with osLive held at 2, giving 13 settings times 4 modes.
    for (bool offline : { false, true })
        for (int os = 0; os <= (offline ? 7 : 4); ++os)
            for (const auto& mode : modes)
            {
                SCOPED_TRACE (juce::String (offline ? "render " : "live ") + juce::String (os) + ", " + mode.name);
                harness::Params p;
                p.osLive = offline ? 2 : os;
                p.osRender = offline ? os : 4;
                p.delta = mode.delta;
                p.clipDelta = mode.clipDelta;
                p.limitDelta = mode.limitDelta;
                mg::QuellorEngine e;
                harness::prepare (e, 48000.0, 512, p);
                auto warm = programme;
                // A first pass over a copy lets the engine do any first-use work before anything
                // is watched.
                harness::run (e, warm, 512, offline, &p); // warm-up

                auto s = programme;
                // Asks for a meter reset so the reset is handled inside the watched run.
                e.meters.resetRequest.store (true);
                // Built after the programme is copied into s, so that copy's allocation is not
                // counted.
                Watch w;
                harness::run (e, s, 512, offline, &p);
                EXPECT_EQ (allocations.load(), 0);
                EXPECT_EQ (locks.load(), 0);
            }
}

TEST (RealtimeSafety, ProcessorCallbackNeitherAllocatesNorLocks)
{
    mg::QuellorProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // A 0.7 sine whose phase carries on across blocks through k * 512, one sample apart between
    // channels.
    auto fill = [&buffer] (int k) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.7f * std::sin (0.031f * (float) (k * 512 + i + ch)));
    };
    for (int k = 0; k < 8; ++k)
    {
        fill (k);
        processor.processBlock (buffer, midi);
    }

    // Settings change between blocks the way automation changes them.
    auto* os = processor.parameters.getParameter ("osLive");
    auto* gain = processor.parameters.getParameter ("limitGain");
    // The host's bypass comes and goes between them, mid-fade too (a fade
    // is 480 samples here): the bypassed path is watched as well.
    for (int k = 8; k < 40; ++k)
    {
        // Periods 5 and 13 differ, so the oversampling and gain settings meet in changing
        // combinations.
        os->setValueNotifyingHost (os->convertTo0to1 ((float) (k % 5)));
        gain->setValueNotifyingHost (gain->convertTo0to1 ((float) (k % 13)));
        fill (k);
        // Built after the parameter changes and the fill, so only the callback itself is watched.
        Watch w;
        // Bypasses three blocks in every seven, e.g. k = 14, 15, 16, then processes 17 to 20, so
        // bypass comes and goes within the loop.
        if (k % 7 < 3)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
        ASSERT_EQ (allocations.load(), 0) << k;
        ASSERT_EQ (locks.load(), 0) << k;
    }
}

TEST (RealtimeSafety, RecoveryFromARunawayBlockNeitherAllocatesNorLocks)
{
    mg::QuellorProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int k = 0; k < 8; ++k)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.7f * std::sin (0.031f * (float) (k * 512 + i + ch)));
        processor.processBlock (buffer, midi);
    }

    // The sample reaches the output a latency later; every block until the
    // guard trips, the trip and its recovery included, runs under the watch.
    buffer.setSample (1, 17, std::numeric_limits<float>::quiet_NaN());
    bool tripped = false;
    // Up to four blocks, since the NaN reaches the output only after the latency.
    for (int k = 0; k < 4 && ! tripped; ++k)
    {
        {
            Watch w;
            processor.processBlock (buffer, midi);
            ASSERT_EQ (allocations.load(), 0) << k;
            ASSERT_EQ (locks.load(), 0) << k;
        }
        // A whole block of exact zeros is read as the guard having muted the output.
        tripped = buffer.getMagnitude (0, 512) == 0.0f;
        // Later blocks get silence with a 0.5 impulse at sample 3, so their input is finite and
        // not all zero.
        buffer.applyGain (0.0f);
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, 3, 0.5f);
    }
    EXPECT_TRUE (tripped);
}
