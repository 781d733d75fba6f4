/*
 * Sends request bodies as text through the command bridge and reads back the single answer. Both
 * ways out of the bridge, to the program and to the window facilities, are replaced by handlers
 * that note the name they were given. The tests can therefore tell a request that the bridge
 * refused or answered itself from one it passed on. Permissions come from a real table built for
 * two origins.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using nlohmann::json;

// A command ends in one of the two, never both. Both stay empty if the bridge calls neither
// callback, which the checks on `error` or `value` then show.
struct Answer {
    std::optional<json> value;
    std::optional<std::string> error;
};

// A bridge whose program knows one command, `xem_may`, and whose facilities echo what they got.
class BridgeTest : public ::testing::Test {
protected:
    // The handlers use the two vectors declared below, which are built after the bridge. That is
    // fine as long as the bridge calls them only from handle(), when the whole fixture exists.
    CommandBridge bridge{PermissionTable("https://localhost:8443", "nimbrel-app://localhost"),
                         [this](CommandCall& call) {
                             // Noted before the name is looked at, so an unknown command that gets
                             // this far leaves a trace too. Returning false hands the call back to
                             // the bridge, which answers "not found".
                             program_calls.push_back(call.name);
                             if (call.name != "xem_may") {
                                 return false;
                             }
                             call.resolve(json{{"args", call.args}});
                             return true;
                         },
                         [this](const Caller& caller, Operation operation,
                                const json& args) -> std::expected<json, std::string> {
                             // The handler receives an Operation and not text; command_name turns
                             // it back into the name the page sent, which the tests compare.
                             facility_calls.push_back(command_name(operation));
                             return json{{"window", caller.window}, {"args", args}};
                         },
                         FacilityServices{}};
    std::vector<std::string> program_calls;
    std::vector<std::string> facility_calls;

    // The callbacks write to a local variable by reference, so this helper suits only commands
    // that are answered before handle() returns. The default origin is the first of the two the
    // table was built with.
    Answer call(std::string_view body, const char* origin = "https://localhost:8443") {
        Answer answer;
        CommandCall call;
        call.resolve = [&answer](json value) { answer.value = std::move(value); };
        call.reject = [&answer](std::string error) { answer.error = std::move(error); };
        bridge.handle({.window = "main", .origin = origin}, body, std::move(call));
        return answer;
    }
};

// A request without `args` reaches the program as an empty object, not as null, so handlers can
// look up keys without a check.
TEST_F(BridgeTest, hands_admitted_program_commands_their_argument_object) {
    const auto answer = call(R"({"cmd":"xem_may","args":{"a":1}})");
    EXPECT_EQ(answer.value, (json{{"args", {{"a", 1}}}}));
    const auto without_args = call(R"({"cmd":"xem_may"})");
    EXPECT_EQ(without_args.value, (json{{"args", json::object()}}));
}

TEST_F(BridgeTest, answers_its_own_errors_for_malformed_requests_and_unhandled_names) {
    // The body with the NUL needs its explicit length: each object is 17 bytes, and 17 + 1 + 17 =
    // 35. Built from a plain C string it would end at the NUL and pass as a valid request for
    // `xem_may`.
    struct Case {
        std::string_view body;
        const char* error;
    } cases[] = {
        {"not json", "invalid command request: expected {\"cmd\": <name>, \"args\": <object>}"},
        {"[1]", "invalid command request: expected {\"cmd\": <name>, \"args\": <object>}"},
        {std::string_view(R"({"cmd":"xem_may"})"
                          "\0"
                          R"({"cmd":"ten_may"})",
                          35),
         "invalid command request: expected {\"cmd\": <name>, \"args\": <object>}"},
        {R"({"cmd":7})", "invalid command request: expected {\"cmd\": <name>, \"args\": <object>}"},
        {R"({"cmd":"xem_may","args":[1]})",
         "invalid args for command `xem_may`: expected an object"},
        {R"({"cmd":"ten_may"})", "command `ten_may` not found"},
        {R"({"cmd":"plugin:event|listen","args":{"event":"a b","handler":1}})",
         "invalid args `event` for command `plugin:event|listen`: event names hold only letters, "
         "digits, `-`, `/`, `:` and `_`"},
        {R"({"cmd":"plugin:event|listen","args":{"event":"x"}})",
         "invalid args `handler` for command `plugin:event|listen`: expected an integer"},
        {R"({"cmd":"plugin:event|emit_to","args":{"event":"x"}})",
         "invalid args `target` for command `plugin:event|emit_to`: expected a string"},
        {R"({"cmd":"plugin:resources|close","args":{"rid":1}})", "no resource has the id 1"},
        {R"({"cmd":"plugin:resources|close","args":{"rid":"1"}})",
         "invalid args `rid` for command `plugin:resources|close`: expected a resource id"},
        {R"({"cmd":"plugin:tray|new"})", "this shell shows no tray icons"},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.body);
        EXPECT_FALSE(answer.value) << c.body;
        EXPECT_EQ(answer.error, c.error) << c.body;
    }
    // The event, resource and tray cases are well-formed facility names, yet the bridge has to
    // reject them before its facility handler. program_calls is not checked here, because
    // `ten_may` does reach the program.
    EXPECT_TRUE(facility_calls.empty());
}

// The first body also has bad args, an array. The answer names the origin and not the args, which
// proves that permission is decided first.
TEST_F(BridgeTest, refuses_before_reading_arguments_or_calling_anything) {
    const auto answer = call(R"({"cmd":"xem_may","args":[1]})", "https://evil.example");
    EXPECT_EQ(answer.error, "command `xem_may` not allowed from origin `https://evil.example`");
    const auto facility = call(R"({"cmd":"plugin:window|title"})", "null");
    EXPECT_TRUE(facility.error);
    EXPECT_TRUE(program_calls.empty());
    EXPECT_TRUE(facility_calls.empty());
}

// The `plugin:app` commands must not show up in facility_calls, while the window and webview
// commands must, in call order. Omitted args become an empty object on this route as well.
TEST_F(BridgeTest, answers_the_application_facility_itself_and_routes_the_rest) {
    EXPECT_EQ(call(R"({"cmd":"plugin:app|name"})").value, json("Nimbrel"));
    EXPECT_EQ(call(R"({"cmd":"plugin:app|supports_multiple_windows"})").value, json(true));
    const auto title = call(R"({"cmd":"plugin:window|title","args":{"label":"main"}})");
    EXPECT_EQ(title.value, (json{{"window", "main"}, {"args", {{"label", "main"}}}}));
    const auto devtools = call(R"({"cmd":"plugin:webview|toggle_devtools"})");
    EXPECT_EQ(devtools.value, (json{{"window", "main"}, {"args", json::object()}}));
    EXPECT_EQ(facility_calls,
              (std::vector<std::string>{"plugin:window|title", "plugin:webview|toggle_devtools"}));
}

} // namespace
} // namespace nimbrel
