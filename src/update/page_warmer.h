// Backs a large buffer with memory on a thread of its own, ahead of the thread that fills it.
//
// On the virtual machines we run on, backing fresh pages is the dearest part of filling a large
// buffer (the host has to back them too): hundreds of milliseconds for a few hundred megabytes.
// Done on another core it overlaps the writer's own work instead of interrupting it.
//
// The distance ahead is bounded: as far as has been written, and at least kMinAhead. A server
// that announces more than it sends so makes the program hold no more than twice what arrived
// (as a vector growing by doubling would) or kMinAhead beyond it, never the announced size.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>

namespace nimbrel {

class PageWarmer {
public:
    static constexpr std::size_t kMinAhead = 16u << 20;
    // Worth a thread from this size on.
    static constexpr std::size_t kMinBuffer = 2 * kMinAhead;

    // Starts warming `buffer`, which must outlive this object. Throws std::system_error when
    // no thread can be started.
    explicit PageWarmer(std::span<unsigned char> buffer);
    PageWarmer(const PageWarmer&) = delete;
    PageWarmer& operator=(const PageWarmer&) = delete;
    // Stops the thread and waits for it; pages it backed stay backed.
    ~PageWarmer();

    // The writer has filled the buffer's first `bytes` bytes. Called by one thread only.
    void written(std::size_t bytes);

private:
    void run(const std::stop_token& stop);
    // Where the thread may back pages up to, the writer having written this far.
    std::size_t window_end(std::size_t written) const;
    // The first offset from `at` on whose address is a multiple of the step (or the end).
    std::size_t step_boundary_from(std::size_t at) const;

    std::span<unsigned char> m_buffer;
    std::atomic<std::size_t> m_written{0};
    std::size_t m_last_signal = 0; // the writer's own
    std::mutex m_lock;             // orders the writer's wake-up with the thread's wait
    std::condition_variable_any m_changed;
    // Declared last: the thread starts once everything it reads exists.
    std::jthread m_thread;
};

} // namespace nimbrel
