/*
 * Decides when the offline page takes over and when the window returns; a watch runs from a failed
 * navigation to the service until a page of it commits.
 */
#include "shell/service_watch.h"

#include <algorithm>

namespace nimbrel {

bool ServiceWatch::navigation_failed(const std::optional<Origin>& origin) {
    if (origin != m_service) {
        return false;
    }
    m_watching = true;
    return true;
}

bool ServiceWatch::page_committed(const std::optional<Origin>& origin) {
    if (!m_watching || origin != m_service) {
        return false;
    }
    m_watching = false;
    m_wait = kFirstWait;
    return true;
}

std::chrono::seconds ServiceWatch::take_wait() {
    const auto wait = m_wait;
    // Successive calls give 2, 4, 8, 16, 32, then 60 seconds; only page_committed resets this.
    m_wait = std::min(m_wait * 2, kLongestWait);
    return wait;
}

bool ServiceWatch::answered(std::optional<int> status) const {
    // A 404 counts as back, a 503 does not.
    return m_watching && status && *status > 0 && *status < 500;
}

} // namespace nimbrel
