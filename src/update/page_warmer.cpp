#include "update/page_warmer.h"

#include "platform/memory_advice.h"

#include <algorithm>
#include <cstdint>

namespace nimbrel {
namespace {

// Two transparent huge pages: the thread wakes once per step written.
constexpr std::size_t kStep = 4u << 20;

} // namespace

PageWarmer::PageWarmer(std::span<unsigned char> buffer)
    : m_buffer(buffer), m_thread([this](const std::stop_token& stop) { run(stop); }) {
}

PageWarmer::~PageWarmer() {
    m_thread.request_stop();
}

void PageWarmer::written(std::size_t bytes) {
    m_written.store(bytes, std::memory_order_relaxed);
    // The window moves on by whole steps only; the writer wakes the thread no more often.
    if (bytes - m_last_signal < kStep && bytes != m_buffer.size()) {
        return;
    }
    m_last_signal = bytes;
    {
        // Taken so that the wake-up cannot fall between the thread's check and its wait.
        std::lock_guard lock(m_lock);
    }
    m_changed.notify_one();
}

std::size_t PageWarmer::window_end(std::size_t written) const {
    return std::min(m_buffer.size(), written + std::max(kMinAhead, written));
}

std::size_t PageWarmer::step_boundary_from(std::size_t at) const {
    const auto address = reinterpret_cast<std::uintptr_t>(m_buffer.data()) + at;
    const std::size_t to_boundary = (kStep - address % kStep) % kStep;
    return std::min(m_buffer.size(), at + to_boundary);
}

void PageWarmer::run(const std::stop_token& stop) {
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        {
            std::unique_lock lock(m_lock);
            // Once stop is requested the wait returns the predicate's value, which may be true:
            // the stop is asked for on its own.
            if (!m_changed.wait(
                    lock, stop,
                    [&] { return window_end(m_written.load(std::memory_order_relaxed)) > done; }) ||
                stop.stop_requested()) {
                return;
            }
        }
        while (!stop.stop_requested()) {
            const std::size_t written = m_written.load(std::memory_order_relaxed);
            // Never where the writer is about to write: a huge page that both fault in is
            // cleared twice, which is the very cost this thread is for. Pages this thread
            // falls behind on (a busy machine) are left to the writer, as without it.
            done = std::max(done, step_boundary_from(std::min(m_buffer.size(), written + kStep)));
            const std::size_t end = window_end(written);
            if (done >= end) {
                break;
            }
            // Steps end on addresses that are multiples of the step, so that no page is split
            // between two of them.
            const std::size_t n = std::min(step_boundary_from(done + 1) - done, end - done);
            if (!populate_for_writing(m_buffer.data() + done, n)) {
                return; // the writer's own first touches do it
            }
            done += n;
        }
    }
}

} // namespace nimbrel
