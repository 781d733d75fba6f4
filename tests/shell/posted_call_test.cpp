#include "shell/embedded_scripts.h"
#include "shell/event_listeners.h"
#include "shell/message_channels.h"
#include "shell/page_scripts.h"
#include "shell/posted_call.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <vector>

namespace nimbrel {
namespace {

using nlohmann::json;

constexpr std::string_view kSecret = "5e0c1a";

// A message as the engine hands it over: the transport posts its call as one text.
std::string posted(const json& call) {
    return json(call.dump()).dump();
}

json call_with(std::initializer_list<std::pair<const std::string, json>> fields) {
    json call = {{"secret", kSecret},
                 {"document", "d1"},
                 {"origin", "https://nimbrel.example"},
                 {"id", 7},
                 {"request", R"({"cmd":"xem_may"})"}};
    for (const auto& [key, value] : fields) {
        if (value.is_discarded()) {
            call.erase(key);
        } else {
            call[key] = value;
        }
    }
    return call;
}

const json kMissing = json(json::value_t::discarded);

TEST(PostedCall, reads_the_document_the_id_the_documents_origin_and_the_request_text) {
    const auto call = parse_posted_call(posted(call_with({})), kSecret);
    ASSERT_TRUE(call) << call.error().text;
    EXPECT_EQ(call->document, "d1");
    EXPECT_EQ(call->id, 7);
    EXPECT_EQ(call->document_origin, "https://nimbrel.example");
    EXPECT_EQ(call->request, R"({"cmd":"xem_may"})");
}

TEST(PostedCall, a_message_without_the_secret_is_refused_unanswered) {
    // What a page script that reached the engine's channel can post: anything but the secret.
    const std::string cases[] = {
        posted(call_with({{"secret", kMissing}})),
        posted(call_with({{"secret", "5e0c1b"}})),
        posted(call_with({{"secret", ""}})),
        posted(call_with({{"secret", 5}})),
        posted(call_with({{"secret", "5e0c1a5e0c1a"}})),
        // The call as an object, not as the transport's text.
        call_with({}).dump(),
        "",
        "not json",
        "[1, 2]",
        posted(json::array({1, 2})),
        json("not json").dump(),
        posted(call_with({})) + '\0',
    };
    for (const auto& message : cases) {
        const auto call = parse_posted_call(message, kSecret);
        ASSERT_FALSE(call) << message;
        EXPECT_FALSE(call.error().call) << message;
    }
    // A program without a secret takes nothing.
    const json empty_secret = call_with({{"secret", ""}});
    EXPECT_FALSE(parse_posted_call(posted(empty_secret), ""));
}

TEST(PostedCall, a_call_of_another_shape_is_answered_when_its_document_and_id_are_readable) {
    using Answered = std::optional<std::pair<std::string, std::int64_t>>;
    struct Case {
        json call;
        Answered answered;
    } cases[] = {
        {call_with({{"document", kMissing}}), std::nullopt},
        {call_with({{"document", ""}}), std::nullopt},
        {call_with({{"document", 3}}), std::nullopt},
        {call_with({{"id", kMissing}}), std::nullopt},
        {call_with({{"id", "7"}}), std::nullopt},
        {call_with({{"id", 1.5}}), std::nullopt},
        {call_with({{"origin", kMissing}}), Answered{{"d1", 7}}},
        {call_with({{"origin", 1}}), Answered{{"d1", 7}}},
        {call_with({{"request", json{{"cmd", "xem_may"}}}}), Answered{{"d1", 7}}},
        {call_with({{"request", kMissing}, {"id", 8}}), Answered{{"d1", 8}}},
    };
    for (const auto& c : cases) {
        const auto call = parse_posted_call(posted(c.call), kSecret);
        ASSERT_FALSE(call) << c.call;
        EXPECT_EQ(call.error().call, c.answered) << c.call;
        EXPECT_FALSE(call.error().text.empty());
    }
    const std::string huge =
        posted(call_with({{"request", std::string(kMaxPostedCallBytes, 'a')}}));
    EXPECT_FALSE(parse_posted_call(huge, kSecret));
}

TEST(PostedCall, answers_and_events_are_addressed_to_their_document) {
    EXPECT_EQ(
        json::parse(posted_answer("d1", 3, true, json{{"a", "</script>\u2028"}})),
        (json{{"document", "d1"}, {"id", 3}, {"ok", true}, {"value", {{"a", "</script>\u2028"}}}}));
    EXPECT_EQ(
        json::parse(posted_answer("d2", 4, false, "command `x` not found")),
        (json{{"document", "d2"}, {"id", 4}, {"ok", false}, {"value", "command `x` not found"}}));
    // Text that is not UTF-8 is replaced, never a reason to send nothing.
    EXPECT_EQ(json::parse(posted_answer("d1", 5, true, std::string("\xff"))).at("value"),
              "\xef\xbf\xbd");
    EXPECT_EQ(json::parse(posted_event("d3", "may-chay-doi", true, {2, 9})),
              (json{{"document", "d3"},
                    {"event", "may-chay-doi"},
                    {"payload", true},
                    {"handlers", {2, 9}}}));
}

TEST(PostedCall, the_transport_is_called_with_the_secret_as_a_script_string) {
    EXPECT_EQ(transport_script("(s) => {} // end", "ab\"</script>"),
              "((s) => {} // end\n)(\"ab\\\"</script>\");");
}

TEST(EventListeners, keep_handlers_by_event_and_document_until_unlistened_forgotten_or_cleared) {
    EventListeners listeners;
    listeners.listen("d1", "e", 1);
    listeners.listen("d1", "e", 2);
    listeners.listen("d2", "e", 1);
    listeners.listen("d1", "f", 3);
    ASSERT_NE(listeners.of("e"), nullptr);
    EXPECT_EQ(*listeners.of("e"), (EventListeners::ByDocument{{"d1", {1, 2}}, {"d2", {1}}}));
    // Another document's handler of the same number stays: numbers are each document's own.
    listeners.unlisten("d1", "e", 1);
    listeners.unlisten("d1", "e", 2);
    EXPECT_EQ(*listeners.of("e"), (EventListeners::ByDocument{{"d2", {1}}}));
    listeners.unlisten("d2", "e", 1);
    EXPECT_EQ(listeners.of("e"), nullptr);
    listeners.unlisten("d2", "nobody", 1);

    listeners.listen("d1", "e", 1);
    listeners.listen("d2", "e", 1);
    listeners.forget("d1");
    EXPECT_EQ(*listeners.of("e"), (EventListeners::ByDocument{{"d2", {1}}}));
    EXPECT_EQ(listeners.of("f"), nullptr) << "d1 was the only one listening";
    listeners.clear();
    EXPECT_EQ(listeners.of("e"), nullptr);
}

TEST(MessageChannels, a_channel_holds_the_document_last_heard_there_until_it_is_replaced) {
    using Channel = MessageChannels::Channel;
    constexpr Channel top = MessageChannels::kTopDocument;
    constexpr Channel frame = 1;
    struct Case {
        std::string name;
        // heard:<channel>:<document>, starting:<channel>, loading:<channel>, gone:<channel>
        std::vector<std::string> steps;
        std::map<std::string, std::optional<Channel>> expected;
    };
    const std::vector<Case> cases = {
        {"each document on its own channel",
         {"heard:0:a", "heard:1:b"},
         {{"a", top}, {"b", frame}}},
        {"a later document on the same channel replaces the earlier",
         {"heard:1:a", "heard:1:b"},
         {{"a", std::nullopt}, {"b", frame}}},
        {"a navigation that loads a new document ends the old one",
         {"heard:1:a", "starting:1", "loading:1"},
         {{"a", std::nullopt}}},
        {"a call of a gone document still on its way does not bring it back",
         {"heard:1:a", "starting:1", "loading:1", "heard:1:a"},
         {{"a", std::nullopt}}},
        {"a navigation that never loads (stopped, a download) keeps it",
         {"heard:1:a", "starting:1"},
         {{"a", frame}}},
        {"the new document's call heard before its own loading is kept",
         {"heard:1:a", "starting:1", "heard:1:b", "loading:1"},
         {{"a", std::nullopt}, {"b", frame}}},
        {"a loading without a navigation of the current document's leaves it",
         {"starting:1", "heard:1:a", "loading:1"},
         {{"a", frame}}},
        {"a frame that goes takes its document",
         {"heard:0:a", "heard:1:b", "gone:1"},
         {{"a", top}, {"b", std::nullopt}}},
        {"the top document's navigation leaves the frames to their own ends",
         {"heard:0:a", "heard:1:b", "starting:0", "loading:0"},
         {{"a", std::nullopt}, {"b", frame}}},
        {"a document speaks on one channel: the latest",
         {"heard:0:a", "heard:1:a"},
         {{"a", frame}}},
        {"an empty name is nobody's", {"heard:1:a"}, {{"", std::nullopt}}},
    };
    for (const auto& c : cases) {
        MessageChannels channels;
        // Every document heard also listens, with handler 1.
        for (const auto& step : c.steps) {
            const auto first = step.find(':');
            const auto kind = step.substr(0, first);
            const auto rest = step.substr(first + 1);
            const Channel channel = std::stoull(rest.substr(0, rest.find(':')));
            if (kind == "heard") {
                const auto document = rest.substr(rest.find(':') + 1);
                channels.heard(channel, document);
                // As the program keeps a listen call: only of a document that is there.
                if (channels.channel_of(document)) {
                    channels.listeners().listen(document, "e", 1);
                }
            } else if (kind == "starting") {
                channels.navigation_starting(channel);
            } else if (kind == "loading") {
                channels.content_loading(channel);
            } else {
                channels.channel_gone(channel);
            }
        }
        for (const auto& [document, channel] : c.expected) {
            EXPECT_EQ(channels.channel_of(document), channel) << c.name << ": " << document;
            if (!document.empty()) {
                const auto* listening = channels.listeners().of("e");
                const bool listens = listening != nullptr && listening->contains(document);
                EXPECT_EQ(listens, channel.has_value())
                    << c.name << ": a gone document's handlers go with it: " << document;
            }
        }
    }
}

TEST(PageScripts, the_transport_comes_first_then_the_interface_then_each_facilitys_script) {
    const std::vector<Facility> facilities = {
        {.name = "shell", .page_script = "/*links*/", .schemes = {}},
        {.name = "updater", .page_script = {}, .schemes = {}},
        {.name = "x", .page_script = "/*x*/", .schemes = {}},
    };
    const std::string scripts = page_scripts("/*transport*/", facilities);
    const auto transport = scripts.find("/*transport*/");
    const auto interface = scripts.find(kInterfaceScript);
    const auto links = scripts.find("/*links*/");
    const auto x = scripts.find("/*x*/");
    EXPECT_EQ(transport, 0U);
    EXPECT_NE(interface, std::string::npos);
    EXPECT_LT(transport, interface);
    EXPECT_LT(interface, links);
    EXPECT_LT(links, x);
    // Without a transport the interface script starts at offset 0: not even a separator goes
    // before it.
    EXPECT_EQ(page_scripts({}, facilities).find(kInterfaceScript), 0U);
}

} // namespace
} // namespace nimbrel
