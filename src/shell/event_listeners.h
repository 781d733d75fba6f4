// The event handlers a window's current page registered through the bridge, by event name and
// by the origin of the frame that registered them. Every backend keeps one per window, clears
// it when a new document is committed, and delivers an event to a handler only in a top
// document of the origin that registered it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace nimbrel {

class EventListeners {
public:
    using ByOrigin = std::map<std::string, std::set<std::int64_t>, std::less<>>;

    void listen(std::string_view origin, const std::string& event, std::int64_t handler);
    void unlisten(std::string_view origin, const std::string& event, std::int64_t handler);
    void clear() { m_listeners.clear(); }
    // The handlers of `event` by origin; nullptr when none listens.
    const ByOrigin* of(std::string_view event) const;

private:
    std::map<std::string, ByOrigin, std::less<>> m_listeners;
};

} // namespace nimbrel
