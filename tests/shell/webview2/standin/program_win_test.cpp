// The real nimbrel.exe with the stand-in runtime beside it: what it asks of the runtime from
// its start to its end.
#include "driver.h"
#include "shell/embedded_scripts.h"
#include "shell/webview2/transport_script.h"

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

// The build's service origin (the windows preset's default).
constexpr char kServiceRoot[] = "https://nimbrel.example/";

TEST(StandInProgram, both_page_scripts_are_in_place_before_the_service_root_is_navigated) {
    StandInProgram program({});
    const json navigate = program.wait_for({{"what", "Navigate"}});
    ASSERT_FALSE(navigate.is_null());
    EXPECT_EQ(navigate.at("uri"), kServiceRoot);
    const auto scripts = program.all(
        {{"what", "AddScriptToExecuteOnDocumentCreated"}, {"view", navigate.at("view")}});
    ASSERT_EQ(scripts.size(), 1U);
    EXPECT_LT(scripts[0].at("n"), navigate.at("n"));
    // The transport first, then the page interface that takes its send function.
    const std::string script = scripts[0].at("script");
    const auto transport = script.find(webview2::kTransportScript);
    const auto page_interface = script.find(kInterfaceScript);
    ASSERT_NE(transport, std::string::npos);
    ASSERT_NE(page_interface, std::string::npos);
    EXPECT_LT(transport, page_interface);
    // The runtime answered the script's addition before the navigation: the completion is
    // what the program waited for, and it navigated once.
    EXPECT_EQ(program.all({{"what", "Navigate"}}).size(), 1U);
    EXPECT_FALSE(program.wait_for({{"what", "document"}, {"uri", kServiceRoot}}).is_null());
}

} // namespace
} // namespace nimbrel::test
