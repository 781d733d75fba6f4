/*
 * Runs the update check against a local scripted HTTPS server and pins down how it reads answers,
 * fills the URL template, moves between endpoints and refuses bad connections. The tests first
 * register routes with serve(), then build settings that point at them and call check_release. Its
 * result has two layers: an error or a success, and within a success a release or nothing.
 * check_for_update gives only a version or nothing, so the tests use check_release where a failure
 * must be told from "no update".
 */
#include "update/support/https_fixture.h"
#include "update/update_check.h"

#include <gtest/gtest.h>

using namespace nimbrel::test;
using namespace std::chrono_literals;
using nimbrel::check_for_update;
using nimbrel::check_release;
using nlohmann::json;

namespace {

// For checks that should get their answer; the test of the slow server passes a much shorter
// limit.
constexpr auto kLimit = 5000ms;

// A route is a list of responses, so the manifest becomes a list of one. The body is sent as text,
// hence the dump().
json manifest_answer(const json& manifest) {
    return json::array({{{"status", 200}, {"body", manifest.dump()}}});
}

json entry(const std::string& url) {
    return {{"url", url}, {"signature", "c2ln"}};
}

class UpdateCheck : public HttpsFixture {};

} // namespace

// Table of single answers. Each case has a route of its own, named after the case and the running
// version, so a template filled wrongly would miss its route and not find the answer meant for it.
TEST_F(UpdateCheck, reads_each_answer_as_newer_none_or_failure) {
    enum class Outcome { Newer, None, Failure };
    // version and url are compared for Newer only. Some outcomes are easy to misjudge: a 204 means
    // none even with an unreadable body; a leading "v" is dropped from the version; 1.0.0+2 counts
    // as newer than 1.0.0+1, so build numbers take part in the comparison; an older version still
    // fails when its platforms lack an entry for this machine; and a "linux-x86_64-setup" entry is
    // used only when the settings carry the kind "setup", where it wins over the plain
    // "linux-x86_64" one.
    struct Case {
        const char* name;
        json answers;
        Outcome outcome;
        const char* version = "";
        const char* url = "";
        const char* running = "1.0.0";
        std::optional<std::string> kind = std::nullopt;
    } cases[] = {
        {"no-content", json::array({{{"status", 204}, {"body", "{not json"}}}), Outcome::None},
        {"not-found", json::array({{{"status", 404}}}), Outcome::Failure},
        {"server-error", json::array({{{"status", 500}}}), Outcome::Failure},
        {"newer",
         manifest_answer(
             {{"version", "v1.2.0"}, {"url", "https://d.example/top"}, {"signature", "c2ln"}}),
         Outcome::Newer, "1.2.0", "https://d.example/top"},
        {"by-name",
         manifest_answer(
             {{"name", "1.2.0"}, {"url", "https://d.example/top"}, {"signature", "c2ln"}}),
         Outcome::Newer, "1.2.0", "https://d.example/top"},
        {"status-201",
         json::array(
             {{{"status", 201},
               {"body",
                json({{"version", "2.0.0"}, {"url", "https://d.example/x"}, {"signature", "s"}})
                    .dump()}}}),
         Outcome::Newer, "2.0.0", "https://d.example/x"},
        {"equal",
         manifest_answer(
             {{"version", "1.0.0"}, {"url", "https://d.example/top"}, {"signature", "c2ln"}}),
         Outcome::None},
        {"equal-with-v",
         manifest_answer(
             {{"version", "v1.0.0"}, {"url", "https://d.example/top"}, {"signature", "c2ln"}}),
         Outcome::None},
        {"older",
         manifest_answer(
             {{"version", "0.9.9"}, {"url", "https://d.example/top"}, {"signature", "c2ln"}}),
         Outcome::None},
        {"pre-release-below-release",
         manifest_answer(
             {{"version", "1.0.0-rc.1"}, {"url", "https://d.example/top"}, {"signature", "c2ln"}}),
         Outcome::None},
        {"newer-build",
         manifest_answer(
             {{"version", "1.0.0+2"}, {"url", "https://d.example/top"}, {"signature", "c2ln"}}),
         Outcome::Newer, "1.0.0+2", "https://d.example/top", "1.0.0+1"},
        {"newer-without-url", manifest_answer({{"version", "2.0.0"}, {"signature", "c2ln"}}),
         Outcome::Failure},
        {"older-without-entry",
         manifest_answer({{"version", "0.1.0"},
                          {"platforms", {{"windows-x86_64", entry("https://d.example/w")}}}}),
         Outcome::Failure},
        {"platform-plain",
         manifest_answer({{"version", "2.0.0"},
                          {"platforms", {{"linux-x86_64", entry("https://d.example/plain")}}}}),
         Outcome::Newer, "2.0.0", "https://d.example/plain"},
        {"platform-kind-unrecorded",
         manifest_answer(
             {{"version", "2.0.0"},
              {"platforms", {{"linux-x86_64-setup", entry("https://d.example/setup")}}}}),
         Outcome::Failure},
        {"platform-kind-recorded",
         manifest_answer({{"version", "2.0.0"},
                          {"platforms",
                           {{"linux-x86_64", entry("https://d.example/plain")},
                            {"linux-x86_64-setup", entry("https://d.example/setup")}}}}),
         Outcome::Newer, "2.0.0", "https://d.example/setup", "1.0.0", "setup"},
        {"garbage", json::array({{{"status", 200}, {"body", "<html>garbage"}}}), Outcome::Failure},
        {"truncated",
         json::array(
             {{{"status", 200}, {"body", R"({"version": "2.0.0", "url": "https://d.exa)"}}}),
         Outcome::Failure},
        {"duplicate",
         json::array(
             {{{"status", 200},
               {"body",
                R"({"version": "2.0.0", "version": "3.0.0", "url": "https://d.example/", "signature": "s"})"}}}),
         Outcome::Failure},
        {"bad-pub-date",
         manifest_answer({{"version", "2.0.0"},
                          {"pub_date", "yesterday"},
                          {"url", "https://d.example/top"},
                          {"signature", "c2ln"}}),
         Outcome::Failure},
        {"huge",
         json::array({{{"status", 200},
                       {"body", "{\"version\": \"2.0.0\", \"url\": \"https://d.example/\", "
                                "\"signature\": \"s\", \"notes\": \"" +
                                    std::string(1100000, 'n') + "\"}"}}}),
         Outcome::Failure},
        {"redirect-to-https",
         json::array({{{"status", 302}, {"headers", {{"Location", "/case-newer/1.0.0"}}}}}),
         Outcome::Newer, "1.2.0", "https://d.example/top"},
    };
    json routes = json::object();
    for (const auto& c : cases) {
        // The version stands in the path percent-encoded, as the client sends it: the "+" of
        // "1.0.0+1" becomes %2B.
        routes["/case-" + std::string(c.name) + "/" + nimbrel::percent_encode_version(c.running)] =
            c.answers;
    }
    // All routes are served at once because redirect-to-https leads to the route of the case
    // "newer" and expects that manifest.
    serve(routes);
    for (const auto& c : cases) {
        auto settings =
            settings_for("/case-" + std::string(c.name) + "/{{current_version}}", c.running);
        settings.installer_kind = c.kind;
        auto result = check_release(settings, kLimit);
        auto version = check_for_update(settings, kLimit);
        switch (c.outcome) {
        case Outcome::Newer:
            // The outer test is for success, the inner one for a release; both must hold before
            // the double dereference below. A failed ASSERT ends the whole table, not just this
            // case.
            ASSERT_TRUE(result && *result) << c.name << ": " << (result ? "none" : result.error());
            EXPECT_EQ((*result)->version, c.version) << c.name;
            EXPECT_EQ((*result)->url, c.url) << c.name;
            EXPECT_EQ(version, c.version) << c.name;
            break;
        case Outcome::None:
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_FALSE(*result) << c.name;
            // Here and under Failure the version is empty, so only the result above tells the two
            // outcomes apart.
            EXPECT_FALSE(version) << c.name;
            break;
        case Outcome::Failure:
            ASSERT_FALSE(result) << c.name;
            // The body is well-formed JSON whose notes alone take 1100000 bytes, above the limit
            // of 1048576. The exact text shows that the size was refused, not the content.
            if (std::string(c.name) == "huge") {
                EXPECT_EQ(result.error(), "the response body is longer than 1048576 bytes");
            }
            EXPECT_FALSE(version) << c.name;
            break;
        }
    }
}

TEST_F(UpdateCheck, sends_the_filled_template_with_json_accept_and_our_user_agent) {
    // The route is the expected path written out, so the 204 is found only if all four
    // placeholders were filled this way. No installer kind is set here, and {{bundle_type}}
    // becomes "unknown".
    auto& s = serve({{"/update/linux/x86_64/1.0.0%2B7/unknown", json::array({{{"status", 204}}})}});
    auto settings =
        settings_for("/update/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}", "1.0.0+7");
    auto result = check_release(settings, kLimit);
    ASSERT_TRUE(result) << result.error();
    auto requests = s.requests();
    // One check makes one request, with no probe or retry.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/update/linux/x86_64/1.0.0%2B7/unknown");
    EXPECT_EQ(requests[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], nimbrel::update_user_agent());
}

TEST_F(UpdateCheck, tries_the_next_endpoint_after_a_failure_or_another_status) {
    auto& s = serve({
        {"/missing", json::array({{{"status", 404}}})},
        {"/garbage", json::array({{{"status", 200}, {"body", "garbage"}}})},
        {"/release",
         manifest_answer(
             {{"version", "3.0.0"}, {"url", "https://d.example/r"}, {"signature", "s"}})},
        {"/none", json::array({{{"status", 204}}})},
    });
    auto settings = settings_for("/missing");
    settings.endpoints.push_back(s.url("/garbage"));
    settings.endpoints.push_back(s.url("/release"));
    settings.endpoints.push_back(s.url("/none")); // never asked: a manifest was read
    auto result = check_release(settings, kLimit);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->version, "3.0.0");
    // /missing, /garbage and /release were asked; /none was not.
    EXPECT_EQ(s.requests().size(), 3u);

    // A transport failure first, then no content: none, not a failure.
    settings.endpoints = {"https://127.0.0.1:1/closed", s.url("/none")};
    auto none = check_release(settings, kLimit);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    // Only other statuses: the check fails with the client's own text.
    settings.endpoints = {s.url("/missing")};
    auto failed = check_release(settings, kLimit);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote");
}

// The late answer would be a 204, which reads as success without a release. A false result
// therefore shows that the check gave up, not that it read the answer.
TEST_F(UpdateCheck, gives_up_on_a_server_slower_than_the_limit) {
    serve({{"/slow", json::array({{{"status", 204}, {"delay", 30}}})}});
    auto settings = settings_for("/slow");
    auto result = check_release(settings, 300ms);
    EXPECT_FALSE(result);
    EXPECT_FALSE(check_for_update(settings, 300ms));
}

TEST_F(UpdateCheck, refuses_plain_http_redirects_wrong_names_and_unknown_authorities) {
    auto& s = serve({
        {"/to-http",
         json::array({{{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/x"}}}}})},
        {"/ok", manifest_answer(
                    {{"version", "3.0.0"}, {"url", "https://d.example/r"}, {"signature", "s"}})},
    });
    auto to_http = check_release(settings_for("/to-http"), kLimit);
    ASSERT_FALSE(to_http);
    // Nothing useful is expected at the redirect's target, so a failure alone would prove little.
    // The word "protocol" shows that the plain http scheme was the reason.
    EXPECT_NE(to_http.error().find("protocol"), std::string::npos) << to_http.error();

    auto untrusted = settings_for("/ok");
    // Without the test authority's file the server's certificate has no known issuer.
    untrusted.ca_file.reset();
    EXPECT_FALSE(check_release(untrusted, kLimit));

    auto plain = settings_for("/ok");
    // Same port and path, only the scheme differs.
    plain.endpoints = {"http://127.0.0.1:" + std::to_string(s.port()) + "/ok"};
    EXPECT_FALSE(check_release(plain, kLimit));

    // The same server is fine when its name and authority are right.
    EXPECT_TRUE(check_release(settings_for("/ok"), kLimit));

    // Issued by the same test authority as the good certificate, so the name is the only thing
    // left to refuse.
    auto wrong_cert = ca.issue("wrong", "DNS:wrong.example");
    UpdateServer wrong(
        dir.path(), wrong_cert,
        {{"/ok", manifest_answer(
                     {{"version", "3.0.0"}, {"url", "https://d.example/r"}, {"signature", "s"}})}});
    auto wrong_name = settings_for("/ok");
    wrong_name.endpoints = {wrong.url("/ok")};
    EXPECT_FALSE(check_release(wrong_name, kLimit));
}
