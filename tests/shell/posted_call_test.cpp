/*
 * Checks the texts that pass between a page and the shell in both directions. A posted call is
 * parsed into an id, an origin and a request, and answers and events are turned into JSON text for
 * the page. An event names the handlers it is meant for by number, the same kind of number the
 * listener table keeps per event and origin. The last test fixes the order in which the page's
 * scripts are joined.
 */
#include "shell/embedded_scripts.h"
#include "shell/event_listeners.h"
#include "shell/page_scripts.h"
#include "shell/posted_call.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using nlohmann::json;

TEST(PostedCall, reads_the_id_the_documents_origin_and_the_request_text) {
    // The request is JSON inside a JSON string. It comes back unescaped once, as text, and not as
    // a parsed object.
    const auto call = parse_posted_call(
        R"({"id": 7, "origin": "https://nimbrel.example", "request": "{\"cmd\":\"xem_may\"}"})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 7);
    EXPECT_EQ(call->document_origin, "https://nimbrel.example");
    EXPECT_EQ(call->request, R"({"cmd":"xem_may"})");
}

// A refusal carries the id when one could be read, so the caller can still be told: id 4 lacks its
// origin and yields 4, while "7" and 1.5 are not whole numbers and yield none. The NUL is appended
// to a std::string so that it counts in the length and makes the message malformed. In the last
// case the padding alone is kMaxPostedCallBytes long, so the message is over the limit and even
// its valid id 9 is not reported.
TEST(PostedCall, a_message_of_another_shape_is_refused_and_answered_when_its_id_is_readable) {
    struct Case {
        std::string message;
        std::optional<std::int64_t> id;
    } cases[] = {
        {"", std::nullopt},
        {"not json", std::nullopt},
        {"[1, 2]", std::nullopt},
        {R"({"origin": "x", "request": "{}"})", std::nullopt},
        {R"({"id": "7", "origin": "x", "request": "{}"})", std::nullopt},
        {R"({"id": 1.5, "origin": "x", "request": "{}"})", std::nullopt},
        {std::string(R"({"id": 3, "origin": "x", "request": "{}"})") + '\0', std::nullopt},
        {R"({"id": 4, "request": "{}"})", 4},
        {R"({"id": 5, "origin": 1, "request": "{}"})", 5},
        {R"({"id": 6, "origin": "x", "request": {"cmd": "xem_may"}})", 6},
        {R"({"id": 8, "origin": "x"})", 8},
        {"{\"id\": 9, \"origin\": \"x\", \"request\": \"" + std::string(kMaxPostedCallBytes, 'a') +
             "\"}",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto call = parse_posted_call(c.message);
        // The text is cut to 60 characters because the oversized case would flood the output. The
        // assertion also guards the error() calls below, which need a refused result.
        ASSERT_FALSE(call) << c.message.substr(0, 60);
        EXPECT_EQ(call.error().id, c.id) << c.message.substr(0, 60);
        EXPECT_FALSE(call.error().text.empty());
    }
}

TEST(PostedCall, answers_and_events_are_json_the_transport_script_reads) {
    // Both sides are compared as parsed values, so the content is fixed but not the way
    // `</script>` or U+2028 is escaped in the text.
    EXPECT_EQ(json::parse(posted_answer(3, true, json{{"a", "</script>\u2028"}})),
              (json{{"id", 3}, {"ok", true}, {"value", {{"a", "</script>\u2028"}}}}));
    EXPECT_EQ(json::parse(posted_answer(4, false, "command `x` not found")),
              (json{{"id", 4}, {"ok", false}, {"value", "command `x` not found"}}));
    // Text that is not UTF-8 is replaced, never a reason to send nothing.
    EXPECT_EQ(json::parse(posted_answer(5, true, std::string("\xff"))).at("value"), "\xef\xbf\xbd");
    EXPECT_EQ(json::parse(posted_event("may-chay-doi", "https://nimbrel.example", true, {2, 9})),
              (json{{"event", "may-chay-doi"},
                    {"origin", "https://nimbrel.example"},
                    {"payload", true},
                    {"handlers", {2, 9}}}));
}

TEST(EventListeners, keep_handlers_by_event_and_origin_until_unlistened_or_cleared) {
    EventListeners listeners;
    listeners.listen("https://a.example", "e", 1);
    listeners.listen("https://a.example", "e", 2);
    listeners.listen("https://b.example", "e", 1);
    listeners.listen("https://a.example", "f", 3);
    ASSERT_NE(listeners.of("e"), nullptr);
    EXPECT_EQ(*listeners.of("e"), (EventListeners::ByOrigin{{"https://a.example", {1, 2}},
                                                            {"https://b.example", {1}}}));
    // Another origin's handler of the same number stays.
    listeners.unlisten("https://a.example", "e", 1);
    listeners.unlisten("https://a.example", "e", 2);
    EXPECT_EQ(*listeners.of("e"), (EventListeners::ByOrigin{{"https://b.example", {1}}}));
    listeners.unlisten("https://b.example", "e", 1);
    // Taking away the last handler removes the origin and then the event itself, so the answer is
    // null and not an empty map.
    EXPECT_EQ(listeners.of("e"), nullptr);
    // Unlistening an event that nobody listens to does nothing. Handler 3 of "f" is still held at
    // this point, so the null below is the work of clear().
    listeners.unlisten("https://b.example", "nobody", 1);
    listeners.clear();
    EXPECT_EQ(listeners.of("f"), nullptr);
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
