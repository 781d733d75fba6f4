#include "shell/message_channels.h"

#include <algorithm>

namespace nimbrel {

void MessageChannels::gone(State& state) {
    if (!state.current.empty()) {
        m_listeners.forget(state.current);
        if (state.gone.size() == kGoneMax) {
            state.gone.erase(state.gone.begin());
        }
        state.gone.push_back(std::move(state.current));
    }
    state.current.clear();
    state.leaving.clear();
}

void MessageChannels::heard(Channel channel, std::string_view document) {
    auto& state = m_channels[channel];
    if (state.current == document || std::ranges::find(state.gone, document) != state.gone.end()) {
        return;
    }
    // A document speaks on one channel only: the one it was on before is not its own.
    for (auto& [other, other_state] : m_channels) {
        if (other != channel && other_state.current == document) {
            gone(other_state);
        }
    }
    gone(state);
    state.current = std::string(document);
}

void MessageChannels::navigation_starting(Channel channel) {
    if (const auto found = m_channels.find(channel); found != m_channels.end()) {
        found->second.leaving = found->second.current;
    }
}

void MessageChannels::content_loading(Channel channel) {
    const auto found = m_channels.find(channel);
    if (found == m_channels.end()) {
        return;
    }
    auto& state = found->second;
    if (!state.leaving.empty() && state.leaving == state.current) {
        gone(state);
    }
    state.leaving.clear();
}

void MessageChannels::channel_gone(Channel channel) {
    if (const auto found = m_channels.find(channel); found != m_channels.end()) {
        gone(found->second);
        m_channels.erase(found);
    }
}

void MessageChannels::clear() {
    m_channels.clear();
    m_listeners.clear();
}

std::optional<MessageChannels::Channel>
MessageChannels::channel_of(std::string_view document) const {
    if (document.empty()) {
        return std::nullopt;
    }
    for (const auto& [channel, state] : m_channels) {
        if (state.current == document) {
            return channel;
        }
    }
    return std::nullopt;
}

} // namespace nimbrel
