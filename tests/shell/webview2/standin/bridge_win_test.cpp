// The command bridge of the real nimbrel.exe under the stand-in runtime: calls from the top
// document and from frames of every kind, answers to the calling document alone, events to
// the documents that listen. The stand-in runs no script, so the test plays each document's
// transport: it posts what transport.js posts (one text: the secret that the program put into
// the injected script, the document's own name, the origin it read at its creation, the call's
// number and the request), or what a page script that reached the raw postMessage could post.
#include "driver.h"

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

constexpr char kService[] = "https://nimbrel.example";
constexpr char kServiceRoot[] = "https://nimbrel.example/";

// A document as the test plays it: where it is (the web view's top document, or a frame), the
// name its transport gave it, and the origin that transport read.
struct Document {
    std::optional<std::int64_t> frame;
    std::string name;
    std::string origin = kService;
};

class Bridge : public testing::Test {
protected:
    void SetUp() override {
        const json navigate = program.wait_for({{"what", "Navigate"}});
        ASSERT_FALSE(navigate.is_null()) << program.output();
        view = navigate.at("view");
        const auto scripts =
            program.all({{"what", "AddScriptToExecuteOnDocumentCreated"}, {"view", view}});
        ASSERT_FALSE(scripts.empty());
        // The transport is called with the secret: "(<function>\n)(\"<secret>\");".
        const std::string script = scripts.front().at("script");
        const auto start = script.find("\n)(\"");
        ASSERT_NE(start, std::string::npos);
        const auto end = script.find(");", start);
        secret = json::parse(script.substr(start + 3, end - start - 3)).get<std::string>();
        ASSERT_EQ(secret.size(), 64U) << "32 random bytes";
        ASSERT_FALSE(program.wait_for({{"what", "document"}, {"uri", kServiceRoot}}).is_null());
    }

    // A frame of the top document, or of `parent`, loaded at `uri`: its id.
    std::int64_t frame(const std::string& uri, std::optional<std::int64_t> parent = {}) {
        json command = {{"do", "frame"}, {"view", view}, {"uri", uri}};
        if (parent) {
            command["parent"] = *parent;
        }
        const auto id = program.send(command);
        EXPECT_TRUE(id && *id > 0);
        return id.value_or(0);
    }

    // The stand-in's number for the document that `frame` (or the top) holds now.
    std::int64_t current_document(std::optional<std::int64_t> frame) {
        const auto loads = frame ? program.all({{"what", "frame document"}, {"frame", *frame}})
                                 : program.all({{"what", "document"}, {"view", view}});
        EXPECT_FALSE(loads.empty());
        return loads.empty() ? -1 : loads.back().at("document").get<std::int64_t>();
    }

    // Posts `call` (as the page's own postMessage would: the runtime converts it to JSON) from
    // `from`, whose address the engine names as `source`.
    void post(const Document& from, const json& message, const std::string& source) {
        json command = {{"do", "message"}, {"view", view}, {"json", message.dump()}};
        if (from.frame) {
            command["frame"] = *from.frame;
        }
        if (!source.empty()) {
            command["source"] = source;
        }
        ASSERT_TRUE(program.send(command));
    }

    // What the transport posts: the call as one text.
    void call(const Document& from, std::int64_t id, const json& request,
              const std::string& source = {}) {
        const json call = {{"secret", secret},
                           {"document", from.name},
                           {"origin", from.origin},
                           {"id", id},
                           {"request", request.dump()}};
        post(from, json(call.dump()), source);
    }

    static bool is_answer(const json& entry, const std::string& document, std::int64_t id) {
        if (entry.value("what", "") != "PostWebMessageAsJson") {
            return false;
        }
        const json posted = json::parse(entry.value("json", "null"), nullptr, false);
        return posted.is_object() && posted.value("document", "") == document &&
               posted.contains("id") && posted.at("id") == id;
    }

    // The answer to call `id` of `to`, as posted (waiting for it); it went to `to`'s channel
    // and to the document the channel held then.
    json answer(const Document& to, std::int64_t id, std::uint64_t after = 0) {
        const json entry =
            program.wait_for([&](const json& e) { return is_answer(e, to.name, id); },
                             "the answer to " + to.name + " #" + std::to_string(id), after);
        if (entry.is_null()) {
            return entry;
        }
        if (to.frame) {
            EXPECT_EQ(entry.value("frame", std::int64_t{-1}), *to.frame) << entry;
        } else {
            EXPECT_EQ(entry.value("view", std::int64_t{-1}), view) << entry;
            EXPECT_FALSE(entry.contains("frame")) << entry;
        }
        return json::parse(entry.at("json").get<std::string>());
    }

    std::uint64_t last() const {
        const auto entries = program.entries();
        return entries.empty() ? 0 : entries.back().at("n").get<std::uint64_t>();
    }

    StandInProgram program{{}};
    std::int64_t view = 0;
    std::string secret;
};

const json kAppName = {{"cmd", "plugin:app|name"}, {"args", json::object()}};

TEST_F(Bridge, admits_the_services_documents_and_refuses_every_other) {
    const std::string from_other = "not allowed from origin `https://other.example`";
    const std::string no_origin = "not allowed from a page without an origin of its own";
    struct Case {
        std::string name;
        std::function<std::optional<std::int64_t>()> where; // the frame, none for the top
        std::string origin;                                 // what its transport read
        std::string source;                                 // what the engine names, if set
        std::string refusal;                                // empty: admitted
    };
    std::optional<std::int64_t> same_origin;
    const auto inside_same_origin = [&](const std::string& uri) {
        if (!same_origin) {
            same_origin = frame(std::string(kService) + "/outer.html");
        }
        return frame(uri, same_origin);
    };
    const std::vector<Case> cases = {
        {"the top document", [] { return std::nullopt; }, kService, {}, {}},
        {"a same-origin frame",
         [&] { return frame(std::string(kService) + "/inner.html"); },
         kService,
         {},
         {}},
        {"a same-origin frame inside a same-origin frame",
         [&] { return inside_same_origin(std::string(kService) + "/nested.html"); },
         kService,
         {},
         {}},
        {"a cross-origin frame",
         [&] { return frame("https://other.example/x.html"); },
         "https://other.example",
         {},
         from_other},
        {"a cross-origin frame inside a same-origin frame",
         [&] { return inside_same_origin("https://other.example/y.html"); },
         "https://other.example",
         {},
         from_other},
        {"a cross-origin frame that claims the service origin",
         [&] { return frame("https://other.example/z.html"); },
         kService,
         {},
         no_origin},
        {"an about:blank frame, of its parent's origin",
         [&] { return frame("about:blank"); },
         kService,
         {},
         no_origin},
        {"a blob: frame the service made",
         [&] { return frame(std::string("blob:") + kService + "/5a1c"); },
         kService,
         {},
         {}},
        {"a blob: frame another origin made",
         [&] { return frame("blob:https://other.example/5a1c"); },
         "https://other.example",
         {},
         from_other},
        {"a sandboxed frame at a service address (opaque origin)",
         [&] { return frame(std::string(kService) + "/sandboxed.html"); },
         "null",
         {},
         no_origin},
        {"a data: frame", [&] { return frame("data:text/html,<p>x"); }, "null", {}, no_origin},
    };
    std::int64_t number = 0;
    for (const auto& c : cases) {
        const Document document{
            .frame = c.where(), .name = "doc-" + std::to_string(++number), .origin = c.origin};
        const auto before = last();
        call(document, 1, kAppName, c.source);
        const json got = answer(document, 1, before);
        ASSERT_FALSE(got.is_null()) << c.name;
        if (c.refusal.empty()) {
            EXPECT_EQ(
                got,
                (json{{"document", document.name}, {"id", 1}, {"ok", true}, {"value", "Nimbrel"}}))
                << c.name;
        } else {
            EXPECT_EQ(got.value("ok", true), false) << c.name << ": " << got;
            EXPECT_NE(got.value("value", "").find(c.refusal), std::string::npos)
                << c.name << ": " << got;
        }
    }
}

TEST_F(Bridge, takes_no_message_without_the_transports_secret) {
    // A sandboxed frame at a service address whose page script reached the raw postMessage
    // and claims the service origin: the engine names a service address, the document's word
    // says the service; only the secret, which no page can read, is missing.
    const Document sandboxed{.frame = frame(std::string(kService) + "/sandboxed.html"),
                             .name = "forger"};
    const auto before = last();
    const json forged = {{"document", sandboxed.name},
                         {"origin", kService},
                         {"id", 1},
                         {"request", json{{"cmd", "xem_may"}, {"args", json::object()}}.dump()}};
    const auto with_secret = [&](const json& given) {
        json message = forged;
        message["secret"] = given;
        return json(message.dump());
    };
    const std::vector<json> messages = {json(forged.dump()),
                                        forged,
                                        with_secret(""),
                                        with_secret(secret + "0"),
                                        with_secret(secret.substr(1)),
                                        with_secret(json::array({secret}))};
    for (const json& message : messages) {
        post(sandboxed, message, {});
    }
    // Messages of one channel are handled in order: once a later call is answered, the forged
    // ones would have been.
    const Document honest{.frame = sandboxed.frame, .name = "honest", .origin = "null"};
    call(honest, 2, kAppName);
    ASSERT_FALSE(answer(honest, 2, before).is_null());
    for (const auto& entry : program.all({{"what", "PostWebMessageAsJson"}}, before)) {
        EXPECT_EQ(json::parse(entry.at("json").get<std::string>()).value("document", ""), "honest")
            << entry;
    }
}

TEST_F(Bridge, an_answer_reaches_only_the_document_that_called) {
    const std::string first_page = std::string(kService) + "/first.html";
    const std::int64_t shown = frame(first_page);
    const Document first{.frame = shown, .name = "first"};
    const json xem_may = {{"cmd", "xem_may"}, {"args", json::object()}};

    call(first, 1, xem_may);
    const auto first_number = current_document(shown);
    const json first_entry = program.wait_for(
        [&](const json& e) { return is_answer(e, "first", 1); }, "the first answer");
    ASSERT_FALSE(first_entry.is_null());
    EXPECT_EQ(first_entry.at("document"), first_number) << "posted while the caller is there";

    // The frame goes to a page of another origin while the first document's next call is on
    // its way: the call arrives after the new document has loaded.
    const auto before = last();
    ASSERT_TRUE(program.send(
        {{"do", "frame-navigate"}, {"frame", shown}, {"uri", "https://other.example/taker.html"}}));
    call(first, 2, xem_may, first_page);
    // The new document calls with the same number the first one's calls had.
    const Document taker{.frame = shown, .name = "taker", .origin = "https://other.example"};
    call(taker, 1, kAppName);
    call(taker, 2, kAppName);
    const json refused = answer(taker, 2, before);
    ASSERT_FALSE(refused.is_null());
    EXPECT_EQ(refused.value("ok", true), false);
    const auto taker_number = current_document(shown);
    for (const auto& entry : program.all({{"what", "PostWebMessageAsJson"}}, before)) {
        const json posted = json::parse(entry.at("json").get<std::string>());
        EXPECT_EQ(posted.value("document", ""), "taker") << "reached the later document: " << entry;
        EXPECT_EQ(entry.at("document"), taker_number) << entry;
    }

    // A reload of the same origin: the next document's calls settle with their own answers.
    const auto reload = last();
    ASSERT_TRUE(program.send({{"do", "frame-navigate"}, {"frame", shown}, {"uri", first_page}}));
    call(taker, 3, kAppName, "https://other.example/taker.html");
    const Document again{.frame = shown, .name = "again"};
    call(again, 1, kAppName);
    EXPECT_EQ(answer(again, 1, reload).value("value", json()), "Nimbrel");
    for (const auto& entry : program.all({{"what", "PostWebMessageAsJson"}}, reload)) {
        EXPECT_EQ(json::parse(entry.at("json").get<std::string>()).value("document", ""), "again")
            << entry;
    }

    // A frame that is gone gets nothing, and takes nothing of the program with it.
    const auto destroyed = last();
    ASSERT_TRUE(program.send({{"do", "frame-destroy"}, {"frame", shown}}));
    const Document top{.frame = std::nullopt, .name = "top"};
    call(top, 1, kAppName);
    ASSERT_FALSE(answer(top, 1, destroyed).is_null());
    EXPECT_TRUE(program.all({{"what", "PostWebMessageAsJson refused"}}, destroyed).empty());
}

TEST_F(Bridge, events_reach_every_listening_document_by_its_own_handler_numbers) {
    const Document top{.frame = std::nullopt, .name = "top"};
    const Document inner{.frame = frame(std::string(kService) + "/inner.html"), .name = "inner"};
    const Document foreign{.frame = frame("https://other.example/f.html"),
                           .name = "foreign",
                           .origin = "https://other.example"};
    const auto listen = [&](const Document& d, std::int64_t id, const char* operation,
                            std::int64_t handler) {
        const auto before = last();
        call(d, id,
             {{"cmd", std::string("plugin:event|") + operation},
              {"args", {{"event", "lenh"}, {"handler", handler}}}});
        return answer(d, id, before);
    };
    // Each document counts its handlers from 1.
    EXPECT_EQ(listen(top, 1, "listen", 1).value("ok", false), true);
    EXPECT_EQ(listen(inner, 1, "listen", 1).value("ok", false), true);
    EXPECT_EQ(listen(inner, 2, "listen", 2).value("ok", false), true);
    EXPECT_EQ(listen(foreign, 1, "listen", 1).value("ok", true), false);

    std::int64_t emits = 10;
    // Emits the event from the top document; the events each document was posted.
    const auto emit = [&](const json& payload) {
        const auto before = last();
        const std::int64_t id = ++emits;
        call(top, id,
             {{"cmd", "plugin:event|emit"}, {"args", {{"event", "lenh"}, {"payload", payload}}}});
        EXPECT_FALSE(answer(top, id, before).is_null());
        std::map<std::string, json> events;
        for (const auto& entry : program.all({{"what", "PostWebMessageAsJson"}}, before)) {
            const json posted = json::parse(entry.at("json").get<std::string>());
            if (posted.contains("event")) {
                EXPECT_EQ(posted.at("event"), "lenh");
                EXPECT_EQ(posted.at("payload"), payload);
                const std::string name = posted.at("document");
                EXPECT_FALSE(events.contains(name)) << "posted twice to " << name;
                events[name] = posted.at("handlers");
                // To the channel of the document it names.
                const bool framed = entry.contains("frame");
                EXPECT_EQ(framed, name != "top") << entry;
                if (name == "inner") {
                    EXPECT_EQ(entry.at("frame"), *inner.frame) << entry;
                }
            }
        }
        return events;
    };
    EXPECT_EQ(emit("one"), (std::map<std::string, json>{{"top", {1}}, {"inner", {1, 2}}}));

    // The frame's handler 1 goes; the top document's handler 1 stays.
    EXPECT_EQ(listen(inner, 3, "unlisten", 1).value("ok", false), true);
    EXPECT_EQ(emit("two"), (std::map<std::string, json>{{"top", {1}}, {"inner", {2}}}));
    // The top document cannot remove the frame's handler 2 either.
    EXPECT_EQ(listen(top, 2, "unlisten", 2).value("ok", false), true);
    EXPECT_EQ(emit("three"), (std::map<std::string, json>{{"top", {1}}, {"inner", {2}}}));

    // A new document in the frame gets none of the old one's events.
    ASSERT_TRUE(program.send({{"do", "frame-navigate"},
                              {"frame", *inner.frame},
                              {"uri", std::string(kService) + "/next.html"}}));
    EXPECT_EQ(emit("four"), (std::map<std::string, json>{{"top", {1}}}));
}

} // namespace
} // namespace nimbrel::test
