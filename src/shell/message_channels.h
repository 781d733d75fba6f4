// Which document each web-message channel of a window holds, for engines that name the channel
// a message came through (the web view's top document, or one frame) but not the document
// (WebView2). A document names itself in its calls (posted_call.h); the program keeps, per
// channel, the document it last heard from there, and so knows when an earlier one is gone:
// another document spoke on the same channel, a new document loaded there after a navigation
// began, or the frame went away. Answers and events go only to a channel's current document,
// and the event handlers of a gone document are dropped.
//
// The runtime raises a channel's NavigationStarting before the next document exists and waits
// for its handler; what it raises after a document has loaded is not ordered with that
// document's messages. So a document is taken for gone at ContentLoading only when it was the
// current one when the navigation began: a new document's first call, heard before its own
// ContentLoading, is never taken for the old one's. A document taken for gone stays gone: a
// call of its that was still on its way is carried out, but its answer goes nowhere.
#pragma once

#include "shell/event_listeners.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class MessageChannels {
public:
    using Channel = std::uint64_t;
    static constexpr Channel kTopDocument = 0;

    // A call of `document` came through `channel`: it is the channel's current document, unless
    // it is known to be gone.
    void heard(Channel channel, std::string_view document);
    // The channel's document begins a navigation (which may yet be stopped, or end in a
    // download: the document then stays).
    void navigation_starting(Channel channel);
    // A new document loaded in the channel.
    void content_loading(Channel channel);
    // The frame of `channel` is gone, with its document.
    void channel_gone(Channel channel);
    // Every channel and document is gone (the web view went).
    void clear();

    // The channel that `document` is the current document of; none when it is gone.
    std::optional<Channel> channel_of(std::string_view document) const;

    EventListeners& listeners() { return m_listeners; }
    const EventListeners& listeners() const { return m_listeners; }

private:
    // Gone documents a channel remembers at most, the latest last.
    static constexpr std::size_t kGoneMax = 16;
    struct State {
        std::string current; // empty: no document heard from since the last one went
        std::string leaving; // the current document when the last navigation began
        std::vector<std::string> gone;
    };
    void gone(State& state);

    std::map<Channel, State> m_channels;
    EventListeners m_listeners;
};

} // namespace nimbrel
