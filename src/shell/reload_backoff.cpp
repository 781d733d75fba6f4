/*
 * Doubles the wait while ends follow each other quickly and drops it to zero after a calm gap.
 */
#include "shell/reload_backoff.h"

#include <algorithm>

namespace nimbrel {

std::chrono::milliseconds ReloadBackoff::next(Clock::time_point now) {
    const bool repeated = m_last_end && now - *m_last_end < kCalm;
    m_last_end = now;
    // Quick ends give 0, 1000, 2000, 4000 ms and so on: the clamp lifts the doubled zero to
    // kFirstRepeat.
    m_delay =
        repeated ? std::clamp(m_delay * 2, kFirstRepeat, kLongest) : std::chrono::milliseconds{0};
    return m_delay;
}

} // namespace nimbrel
