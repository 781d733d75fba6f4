// What the hardening tests measure in the process, and the limit of how long a runner may
// outlive its program. Anything else a test waits for is bounded by kTimeLimit from the
// launcher tests' support (tests/runner/launcher_test_support.h).
#pragma once

#include "platform/posix/pidfd.h"

#include <algorithm>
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
#include <unistd.h>

namespace nimbrel::test {

// A runner whose program was killed outright must be gone within this time.
inline constexpr std::chrono::milliseconds kRunnerFollowLimit{2000};

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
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
    std::ifstream in("/proc/self/status");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = text.find("\n" + field + ":");
    if (at == std::string::npos) {
        return 0;
    }
    return std::stoull(text.substr(at + field.size() + 2));
}

// The growth of this process's resident memory at its peak, from the moment of construction.
class PeakMemory {
public:
    PeakMemory() {
        // "5" resets the peak (VmHWM) to the present size.
        std::ofstream("/proc/self/clear_refs") << "5";
        m_start_kib = status_kib("VmRSS");
    }
    std::uint64_t growth_mib() const {
        auto peak = status_kib("VmHWM");
        return peak > m_start_kib ? (peak - m_start_kib) / 1024 : 0;
    }

private:
    std::uint64_t m_start_kib = 0;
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
