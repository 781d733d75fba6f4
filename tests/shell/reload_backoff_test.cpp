#include "shell/reload_backoff.h"

#include <gtest/gtest.h>
#include <vector>

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

TEST(ReloadBackoff, reloads_at_once_after_a_rare_end_and_waits_longer_while_ends_repeat) {
    struct Step {
        std::chrono::milliseconds since_start; // when the end happens
        std::chrono::milliseconds wait;        // the wait before the reload that answers it
    };
    const std::vector<Step> steps = {
        {0ms, 0ms},          // the first end
        {500ms, 1000ms},     // soon after: repeated ends begin at a second
        {2000ms, 2000ms},    // and double
        {5000ms, 4000ms},    //
        {10000ms, 8000ms},   //
        {19000ms, 16000ms},  //
        {36000ms, 32000ms},  //
        {69000ms, 60000ms},  // up to a minute
        {128000ms, 60000ms}, // and stay there while the ends keep within a minute of each other
        {191000ms, 0ms},     // a calm minute: the next end is a rare one again
        {192000ms, 1000ms},  //
    };
    ReloadBackoff backoff;
    const auto start = ReloadBackoff::Clock::time_point{} + 1h;
    for (const auto& step : steps) {
        EXPECT_EQ(backoff.next(start + step.since_start), step.wait)
            << "end at " << step.since_start.count() << " ms";
    }
}

} // namespace
} // namespace nimbrel
