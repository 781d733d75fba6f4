// How long a window waits before loading its page again after the engine's process for it
// ended: at once after a rare end, longer and longer while ends follow each other quickly, so
// that a page that takes its process down at every load does not keep a core busy for ever.
#pragma once

#include <chrono>
#include <optional>

namespace nimbrel {

class ReloadBackoff {
public:
    using Clock = std::chrono::steady_clock;

    // Ends further apart than this count as unrelated.
    static constexpr std::chrono::seconds kCalm{60};
    static constexpr std::chrono::milliseconds kFirstRepeat{1000};
    static constexpr std::chrono::milliseconds kLongest{60000};

    // The wait before the reload that answers an end at `now`.
    std::chrono::milliseconds next(Clock::time_point now);

private:
    std::optional<Clock::time_point> m_last_end;
    std::chrono::milliseconds m_delay{0};
};

} // namespace nimbrel
