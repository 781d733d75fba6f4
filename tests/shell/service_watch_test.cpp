// The offline watch's decisions, as both backends drive them.
#include "shell/service_watch.h"

#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

TEST(ServiceWatch, a_failed_service_page_is_watched_until_the_service_answers_the_window) {
    const auto service = *parse_origin("https://nimbrel.example");
    const auto other = parse_origin("https://other.example");
    // One step of a window's life: what happened, and what the watch answers.
    struct Failed {
        std::optional<Origin> origin;
        bool offline_page;
    };
    struct Committed {
        std::optional<Origin> origin;
        bool ends_watch;
    };
    struct Wait {
        std::chrono::seconds wait;
    };
    struct Answer {
        std::optional<int> status;
        bool back;
    };
    using Step = std::variant<Failed, Committed, Wait, Answer>;
    const std::vector<Step> steps = {
        Answer{200, false},          // no watch: an answer leads nowhere
        Failed{other, false},        // another origin's failure is the engine's to show
        Failed{std::nullopt, false}, // so is one of an address without an origin
        Committed{service, false},   // nothing to end
        Failed{service, true},       // the service failed: the offline page stands in
        Wait{2s},                    // the first quiet request soon
        Answer{std::nullopt, false}, // no answer at all
        Wait{4s},                    // then longer and longer
        Answer{502, false},          // a proxy whose service is away
        Wait{8s},                    //
        Answer{500, false},          //
        Wait{16s},                   //
        Failed{service, true},       // failing again while watched changes no wait
        Wait{32s},                   //
        Wait{60s},                   // up to a minute
        Wait{60s},                   //
        Committed{other, false},     // another page does not end it
        Answer{0, false},            // a status that is no answer
        Answer{404, true},           // any answer below 500 is the service back
        Answer{200, true},           //
        Committed{service, true},    // the window shows the service again
        Committed{service, false},   //
        Answer{200, false},          // a late answer leads nowhere
        Failed{service, true},       // the next failure starts from the first wait
        Wait{2s},                    //
    };
    ServiceWatch watch(service);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        std::visit(
            [&](const auto& step) {
                using T = std::decay_t<decltype(step)>;
                if constexpr (std::is_same_v<T, Failed>) {
                    EXPECT_EQ(watch.navigation_failed(step.origin), step.offline_page);
                } else if constexpr (std::is_same_v<T, Committed>) {
                    EXPECT_EQ(watch.page_committed(step.origin), step.ends_watch);
                } else if constexpr (std::is_same_v<T, Wait>) {
                    EXPECT_EQ(watch.take_wait(), step.wait);
                } else {
                    EXPECT_EQ(watch.answered(step.status), step.back);
                }
            },
            steps[i]);
    }
}

} // namespace
} // namespace nimbrel
