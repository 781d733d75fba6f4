/*
 * Keeps handler numbers in a two-level table, event name then document, and removes a set or map
 * as soon as its last entry goes, so an event found here has at least one handler.
 */
#include "shell/event_listeners.h"

#include <iterator>

namespace nimbrel {

void EventListeners::listen(std::string_view document, const std::string& event,
                            std::int64_t handler) {
    auto& by_document = m_listeners[event];
    auto found = by_document.find(document);
    if (found == by_document.end()) {
        found = by_document.emplace(std::string(document), std::set<std::int64_t>{}).first;
    }
    // A number registered twice is held once, so a single unlisten removes it.
    found->second.insert(handler);
}

void EventListeners::unlisten(std::string_view document, const std::string& event,
                              std::int64_t handler) {
    const auto found = m_listeners.find(event);
    if (found == m_listeners.end()) {
        return;
    }
    if (const auto handlers = found->second.find(document); handlers != found->second.end()) {
        handlers->second.erase(handler);
        if (handlers->second.empty()) {
            found->second.erase(handlers);
        }
    }
    if (found->second.empty()) {
        m_listeners.erase(found);
    }
}

void EventListeners::forget(std::string_view document) {
    for (auto event = m_listeners.begin(); event != m_listeners.end();) {
        if (const auto handlers = event->second.find(document); handlers != event->second.end()) {
            event->second.erase(handlers);
        }
        // Erasing yields the next valid iterator; stepping on from the erased one would be
        // undefined.
        event = event->second.empty() ? m_listeners.erase(event) : std::next(event);
    }
}

// The result points into the table itself, so it dangles once the event's last handler is removed
// or clear runs.
const EventListeners::ByDocument* EventListeners::of(std::string_view event) const {
    const auto found = m_listeners.find(event);
    return found == m_listeners.end() ? nullptr : &found->second;
}

} // namespace nimbrel
