// The installer download, held in memory, with the progress rule of the update page.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// The installer is held in memory until it is verified; a server that sends without end must
// not exhaust it.
inline constexpr std::uint64_t kMaxInstallerBytes = 1024ull * 1024 * 1024;

struct DownloadOptions {
    std::string url;
    // No total limit: a large installer on a slow line takes what it takes. A server that
    // sends nothing for this long ends the download.
    std::chrono::milliseconds stall_limit{60000};
    std::optional<std::filesystem::path> ca_file; // tests only
    // A longer body fails the download. Tests lower it to meet an endless body quickly.
    std::uint64_t max_bytes = kMaxInstallerBytes;
    // Asked while the download runs: true abandons it (the user closed its window).
    std::function<bool()> abandoned;
};

// Called when the whole percentage changes: (percentage or -1 without a size, bytes so far).
using ProgressReport = std::function<void(std::int64_t percentage, std::uint64_t received)>;

// The announced size: the Content-Length value when it is an unsigned decimal integer with
// an optional leading "+"; nothing otherwise.
std::optional<std::uint64_t> announced_size(std::string_view content_length);

// Tracks one download's progress and reports each change of the whole percentage: at most 101
// reports (0 to 100, increasing) with an announced size above 0, none without.
class DownloadProgress {
public:
    explicit DownloadProgress(ProgressReport report) : m_report(std::move(report)) {}
    void received(std::uint64_t bytes, std::optional<std::uint64_t> size);

private:
    ProgressReport m_report;
    std::uint64_t m_received = 0;
    std::int64_t m_last = -1;
};

// GETs the installer over HTTPS ("Accept: application/octet-stream"). A status outside 2xx, a
// transport failure, a stall or a body over kMaxInstallerBytes is a failure.
[[nodiscard]] std::expected<std::vector<unsigned char>, std::string>
download_installer(const DownloadOptions& options, const ProgressReport& report);

} // namespace nimbrel
