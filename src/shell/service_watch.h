// The main window while its service cannot be reached: the decisions of the watch, which each
// backend drives with its engine's events, its timers and its own quiet HTTP request. A failed
// navigation to the service origin puts the built-in offline page in place of the engine's error
// text; the service root is then asked quietly after a wait that grows from a few seconds to a
// minute (or at once when the system says its network changed), and the window goes back to the
// service root as soon as it answers with a status below 500.
//
// Not thread-safe: used on the window thread only.
#pragma once

#include "shell/origin.h"

#include <chrono>
#include <optional>

namespace nimbrel {

class ServiceWatch {
public:
    // The waits between two quiet requests: the first, doubled after each unanswered one, up to
    // the longest.
    static constexpr std::chrono::seconds kFirstWait{2};
    static constexpr std::chrono::seconds kLongestWait{60};

    explicit ServiceWatch(Origin service) : m_service(std::move(service)) {}

    // A navigation of the window to a page of `origin` failed (a failure, not a load the program
    // stopped): true when the offline page now takes its place. The watch then runs.
    bool navigation_failed(const std::optional<Origin>& origin);
    // The window committed a page of `origin`. True when that ends a watch: the service
    // answered the window itself, and the next failure starts again from the first wait.
    bool page_committed(const std::optional<Origin>& origin);
    // While the offline page stands in for the service.
    bool watching() const { return m_watching; }
    // The wait before the next quiet request; each call doubles the one after, up to the longest.
    std::chrono::seconds take_wait();
    // A quiet request ended with the HTTP `status`, or with none (no answer at all): true when
    // the window goes back to the service root now. A server error is most often a proxy whose
    // service is still away: not back yet.
    bool answered(std::optional<int> status) const;

private:
    Origin m_service;
    bool m_watching = false;
    std::chrono::seconds m_wait = kFirstWait;
};

} // namespace nimbrel
