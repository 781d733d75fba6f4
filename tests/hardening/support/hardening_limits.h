// What the hardening tests measure in the process, and the limit of how long a runner may
// outlive its program. Anything else a test waits for is bounded by kTimeLimit from the
// launcher tests' support (tests/runner/launcher_test_support.h).
#pragma once

#include "platform/posix/pidfd.h"
#include "support/scratch_dir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace nimbrel::test {

// A runner whose program was killed outright must be gone within this time.
inline constexpr std::chrono::milliseconds kRunnerFollowLimit{2000};

#if defined(__SANITIZE_ADDRESS__)
#define NIMBREL_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NIMBREL_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef NIMBREL_TEST_UNDER_ASAN
#define NIMBREL_TEST_UNDER_ASAN 0
#endif

// Waits up to `limit` until the process has ended (a zombie counts as ended), without reaping
// it. True when it ended in time. Open the pidfd early with `pin` to keep the pid from being
// reused meanwhile.
class ProcessWatch {
public:
    explicit ProcessWatch(int pid) : m_fd(posix::pidfd_open(pid)) {}
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    ~ProcessWatch() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    bool ended_within(std::chrono::milliseconds limit) const {
        if (m_fd < 0) {
            return true; // there was no such process left to watch
        }
        pollfd p{.fd = m_fd, .events = POLLIN, .revents = 0};
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (r >= 0 || errno != EINTR) {
                return r == 1;
            }
        }
    }

private:
    int m_fd;
};

// The open descriptors of this process.
inline std::size_t open_descriptor_count() {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        ++n;
    }
    return n > 0 ? n - 1 : 0; // the listing's own descriptor
}

// A value in kB from /proc/self/status ("VmRSS", "VmHWM").
inline std::uint64_t status_kib(const std::string& field) {
    const std::string text = read_file("/proc/self/status");
    auto at = text.find("\n" + field + ":");
    if (at == std::string::npos) {
        return 0;
    }
    return std::stoull(text.substr(at + field.size() + 2));
}

#if NIMBREL_TEST_UNDER_ASAN
// Exported by the AddressSanitizer runtime: the bytes the program holds on the heap now.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// How much more memory the process held at its peak than when this object was made.
//
// Without AddressSanitizer: the peak resident size (VmHWM, reset at the start). Under it the
// resident size also counts the freed blocks it keeps aside for a while (its quarantine), so
// the heap bytes the program holds are sampled instead, every millisecond until the growth
// is read.
class PeakMemory {
public:
    PeakMemory() {
#if NIMBREL_TEST_UNDER_ASAN
        m_start = __sanitizer_get_current_allocated_bytes();
        m_peak = m_start;
        m_sampler = std::thread([this] {
            while (!m_stop) {
                std::size_t now = __sanitizer_get_current_allocated_bytes();
                if (now > m_peak) {
                    m_peak = now;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
#else
        // "5" resets the peak (VmHWM) to the present size.
        std::ofstream("/proc/self/clear_refs") << "5";
        m_start = status_kib("VmRSS") * 1024;
#endif
    }
    PeakMemory(const PeakMemory&) = delete;
    PeakMemory& operator=(const PeakMemory&) = delete;
    ~PeakMemory() {
        stop();
    }

    std::uint64_t growth_mib() {
        stop();
#if NIMBREL_TEST_UNDER_ASAN
        std::uint64_t peak = m_peak;
#else
        std::uint64_t peak = status_kib("VmHWM") * 1024;
#endif
        return peak > m_start ? (peak - m_start) / (1024 * 1024) : 0;
    }

private:
    void stop() {
        m_stop = true;
        if (m_sampler.joinable()) {
            m_sampler.join();
        }
    }

    std::uint64_t m_start = 0;
    std::atomic<std::uint64_t> m_peak{0};
    std::atomic<bool> m_stop{false};
    std::thread m_sampler;
};

// Every entry below a folder with its kind and size: equal snapshots mean nothing was added,
// removed or rewritten to another size.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        auto status = it->symlink_status();
        std::string what = std::to_string(static_cast<int>(status.type()));
        if (status.type() == std::filesystem::file_type::regular) {
            what += " " + std::to_string(it->file_size());
        }
        entries[it->path().lexically_relative(root).string()] = what;
    }
    return entries;
}

} // namespace nimbrel::test
