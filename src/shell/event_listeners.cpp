/*
 * Keeps handler ids in two nested maps, by event name and then by origin, with a set of ids at the
 * bottom. Registering creates the levels it needs, and removing prunes the ones it empties.
 */
#include "shell/event_listeners.h"

namespace nimbrel {

void EventListeners::listen(std::string_view origin, const std::string& event,
                            std::int64_t handler) {
    auto& by_origin = m_listeners[event];
    auto found = by_origin.find(origin);
    if (found == by_origin.end()) {
        found = by_origin.emplace(std::string(origin), std::set<std::int64_t>{}).first;
    }
    // A set, so registering the same id twice keeps one entry and a single unlisten removes it.
    found->second.insert(handler);
}

void EventListeners::unlisten(std::string_view origin, const std::string& event,
                              std::int64_t handler) {
    const auto found = m_listeners.find(event);
    if (found == m_listeners.end()) {
        return;
    }
    if (const auto handlers = found->second.find(origin); handlers != found->second.end()) {
        handlers->second.erase(handler);
        if (handlers->second.empty()) {
            found->second.erase(handlers);
        }
    }
    // Empty levels must go, because of() reports that nobody listens by finding no entry for the
    // event.
    if (found->second.empty()) {
        m_listeners.erase(found);
    }
}

const EventListeners::ByOrigin* EventListeners::of(std::string_view event) const {
    const auto found = m_listeners.find(event);
    return found == m_listeners.end() ? nullptr : &found->second;
}

} // namespace nimbrel
