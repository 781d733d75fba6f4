// Which downloads go ahead: the one rule both backends ask.
#include "base/config.h"
#include "shell/download_policy.h"

#include <gtest/gtest.h>
#include <vector>

namespace nimbrel {
namespace {

// Two rows are accepted: the service page in the main window started the download, and the engine
// named either nobody or that same origin as initiator. Every refused row departs from one of
// these in one input, or in two where the page and its initiator change together, so a failing row
// points at the condition that broke.
TEST(DownloadPolicy, only_the_main_windows_service_page_and_what_it_started_downloads) {
    const auto service = parse_origin("https://nimbrel.example");
    const auto other = parse_origin("https://other.example");
    const auto builtin = parse_origin("https://nimbrel-app.invalid");
    const std::string main(config::kMainWindow.label);
    // The first five fields after `name` are the inputs of takes_download. An empty `initiator`
    // means that none was named, an empty `page` is a document without an origin, and an empty
    // `service` means there is no service to compare with.
    struct Row {
        const char* name;
        std::string window;
        std::optional<Origin> page;
        DownloadStart start;
        std::optional<Origin> initiator;
        std::optional<Origin> service;
        bool taken;
    };
    const std::vector<Row> rows = {
        {"the service page, initiator unnamed",
         main,
         service,
         DownloadStart::Page,
         {},
         service,
         true},
        {"the service page names itself", main, service, DownloadStart::Page, service, service,
         true},
        {"a frame of the service origin", main, service, DownloadStart::Frame, service, service,
         false},
        {"a frame, initiator unnamed", main, service, DownloadStart::Frame, {}, service, false},
        {"no starter named, in the service page",
         main,
         service,
         DownloadStart::Unknown,
         {},
         service,
         false},
        {"no starter named, the service named as initiator", main, service, DownloadStart::Unknown,
         service, service, false},
        {"another origin leads the service page away", main, service, DownloadStart::Page, other,
         service, false},
        {"a built-in page names itself", main, builtin, DownloadStart::Page, builtin, service,
         false},
        {"a page of another origin in window main", main, other, DownloadStart::Page, other,
         service, false},
        {"a document without an origin",
         main,
         std::nullopt,
         DownloadStart::Page,
         {},
         service,
         false},
        {"the service page in the update window", "cap-nhat", service, DownloadStart::Page, service,
         service, false},
        {"no service at all", main, service, DownloadStart::Page, {}, std::nullopt, false},
        {"a service on another port",
         main,
         parse_origin("https://nimbrel.example:8443"),
         DownloadStart::Page,
         {},
         service,
         false},
    };
    // The check does not stop the loop, so one run lists every row that fails, each by its name.
    for (const auto& row : rows) {
        EXPECT_EQ(takes_download({.window = row.window,
                                  .page = row.page,
                                  .start = row.start,
                                  .initiator = row.initiator},
                                 row.service),
                  row.taken)
            << row.name;
    }
}

} // namespace
} // namespace nimbrel
