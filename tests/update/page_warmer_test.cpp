#include "update/page_warmer.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <span>
#include <vector>

using nimbrel::PageWarmer;

// The download stops the warmer whenever the transfer ends: at once (a failure right after the
// first piece), half-way (a body shorter than announced) or at the end. Each time the thread
// must end, and the bytes written stay as they were.
TEST(PageWarmer, ends_whenever_it_is_stopped_and_leaves_the_written_bytes_alone) {
    constexpr std::size_t kSize = 32u << 20;
    struct Case {
        const char* what;
        std::size_t written;
    } cases[] = {
        {"stopped before anything was written", 0},
        {"stopped after a first piece", 16384},
        {"stopped half-way", kSize / 2},
        {"stopped at the end", kSize},
    };
    for (const auto& c : cases) {
        // Several times each: the stop falls at another point of the thread's work each time.
        for (int round = 0; round < 4; ++round) {
            // Fresh memory, as the download's buffer is.
            std::unique_ptr<unsigned char[]> fresh(new unsigned char[kSize]);
            {
                PageWarmer warmer(std::span(fresh.get(), kSize));
                for (std::size_t at = 0; at < c.written; at += 1u << 20) {
                    std::size_t n = std::min<std::size_t>(1u << 20, c.written - at);
                    std::memset(fresh.get() + at, 0x5a, n);
                    warmer.written(at + n);
                }
            }
            const std::vector<unsigned char> expected(c.written, 0x5a);
            EXPECT_TRUE(c.written == 0 || std::memcmp(fresh.get(), expected.data(), c.written) == 0)
                << c.what;
        }
    }
}
