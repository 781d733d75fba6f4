/*
 * Fetches the installer into one vector while reporting progress. Each chunk from http_get first
 * updates the percentage, then may reserve storage, and is finally appended. A PageWarmer may work
 * on the reserved storage in the meantime, so it must be gone before the vector reallocates or is
 * handed to the caller.
 */
#include "update/download.h"

#include "platform/memory_advice.h"
#include "update/http_get.h"
#include "update/page_warmer.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>
#include <system_error>

namespace nimbrel {

std::optional<std::uint64_t> announced_size(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // Checking the digits first rejects signs and spaces: "+42" gives 42, while "", "+", "-1" and
    // "4 2" give nothing.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits ends here, as 18446744073709551616 does.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void DownloadProgress::received(std::uint64_t bytes, std::optional<std::uint64_t> size) {
    // Counted even without a size, so a later report carries the full total.
    m_received += bytes;
    std::int64_t percentage = -1;
    if (size && *size != 0) {
        // received * 100 / size, exactly and without overflow.
        __extension__ using Wide = unsigned __int128;
        auto whole = static_cast<std::uint64_t>(Wide{m_received} * 100 / *size);
        // The division rounds down, so 199 of 200 bytes is 99. The cap holds the result at 100
        // when more arrives than was announced.
        percentage = static_cast<std::int64_t>(std::min<std::uint64_t>(100, whole));
    }
    // `m_last` starts at -1, the value used for an unknown size, so a download without one reports
    // nothing.
    if (percentage != m_last) {
        m_last = percentage;
        m_report(percentage, m_received);
    }
}

std::expected<std::vector<unsigned char>, std::string>
download_installer(const DownloadOptions& options, const ProgressReport& report) {
    std::vector<unsigned char> bytes;
    // Destroyed before `bytes`: it works on the vector's storage.
    std::optional<PageWarmer> warmer;
    DownloadProgress progress(report);
    auto head = http_get(
        HttpGetOptions{
            .url = options.url,
            .accept = "application/octet-stream",
            .total_limit = {},
            .stall_limit = options.stall_limit,
            .max_body = options.max_bytes,
            .ca_file = options.ca_file,
            .abandoned = options.abandoned,
        },
        [&](const HttpHead& h, std::string_view chunk) {
            auto size = h.content_length ? announced_size(*h.content_length) : std::nullopt;
            progress.received(chunk.size(), size);
            // Reserve the announced size once: growing by doubling touches every page twice,
            // and first touches are what a large download spends its time on.
            if (bytes.empty() && size) {
                // The announced size is the server's claim, so the reservation is capped; a false
                // one cannot ask for more than kMaxInstallerBytes.
                bytes.reserve(
                    static_cast<std::size_t>(std::min<std::uint64_t>(*size, kMaxInstallerBytes)));
                advise_large_buffer(bytes.data(), bytes.capacity());
                if (bytes.capacity() >= PageWarmer::kMinBuffer) {
                    try {
                        warmer.emplace(std::span(bytes.data(), bytes.capacity()));
                    } catch (const std::system_error&) {
                        // No thread to spare: the first touches happen here instead.
                    }
                }
            }
            // Compares against the room left, by subtraction, so the sum of both sizes cannot
            // overflow.
            if (warmer && chunk.size() > bytes.capacity() - bytes.size()) {
                warmer.reset(); // more than announced: the storage is about to move
            }
            const auto* data = reinterpret_cast<const unsigned char*>(chunk.data());
            bytes.insert(bytes.end(), data, data + chunk.size());
            if (warmer) {
                warmer->written(bytes.size());
            }
        });
    // Ended on success and failure alike, before the vector's storage passes to the caller.
    warmer.reset();
    if (!head) {
        return std::unexpected(head.error());
    }
    // http_get returns a refused non-2xx answer as a success with its status, so the status has to
    // be checked here.
    if (head->status < 200 || head->status > 299) {
        return std::unexpected("Download request failed with status: " +
                               std::to_string(head->status));
    }
    return bytes;
}

} // namespace nimbrel
