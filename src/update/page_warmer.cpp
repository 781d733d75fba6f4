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
    // The window moves on by whole steps only; the writer wakes the thread no more often.
    if (bytes - m_last_signal < kStep && bytes != m_buffer.size()) {
        return;
    }
    m_last_signal = bytes;
    std::lock_guard lock(m_lock);
    m_written = bytes;
    m_changed.notify_one();
}

std::size_t PageWarmer::window_end(std::size_t written) const {
    return std::min(m_buffer.size(), written + std::max(kMinAhead, written));
}

void PageWarmer::run(const std::stop_token& stop) {
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        std::size_t end = 0;
        {
            std::unique_lock lock(m_lock);
            if (!m_changed.wait(lock, stop, [&] { return window_end(m_written) > done; })) {
                return; // stopped
            }
            end = window_end(m_written);
        }
        while (done < end && !stop.stop_requested()) {
            // Steps end on addresses that are multiples of the step, so that no page is split
            // between two of them (which would leave it to the writer).
            const auto at = reinterpret_cast<std::uintptr_t>(m_buffer.data() + done);
            const std::size_t n = std::min(kStep - at % kStep, end - done);
            if (!populate_for_writing(m_buffer.data() + done, n)) {
                return; // the writer's own first touches do it
            }
            done += n;
        }
    }
}

} // namespace nimbrel
