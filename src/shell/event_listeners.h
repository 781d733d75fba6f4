// The event handlers a window's documents registered through the bridge, by event name and by
// the document that registered them (Caller::document). A handler's number is its document's
// own, so one document can neither remove nor be handed another's. Every backend keeps one per
// window, drops a document's handlers once it knows the document is gone, and clears them all
// when a new top document is committed.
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
    using ByDocument = std::map<std::string, std::set<std::int64_t>, std::less<>>;

    void listen(std::string_view document, const std::string& event, std::int64_t handler);
    void unlisten(std::string_view document, const std::string& event, std::int64_t handler);
    // The document is gone, and its handlers with it.
    void forget(std::string_view document);
    void clear() { m_listeners.clear(); }
    // The handlers of `event` by document; nullptr when none listens.
    const ByDocument* of(std::string_view event) const;

private:
    std::map<std::string, ByDocument, std::less<>> m_listeners;
};

} // namespace nimbrel
