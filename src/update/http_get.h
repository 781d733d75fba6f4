// One HTTPS GET through a fresh libcurl handle, as the update client makes them.
//
// Always: HTTPS only (redirects too), certificate and host-name checks on, no proxy (not even
// one named by the environment), our User-Agent, the given Accept header.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

struct HttpGetOptions {
    std::string url;
    std::string accept;
    // Whole-exchange limit; zero: none.
    std::chrono::milliseconds total_limit{0};
    // Ends the transfer when no body byte arrived for this long; zero: never.
    std::chrono::milliseconds stall_limit{0};
    // A longer body ends the transfer as a failure; zero: no limit.
    std::uint64_t max_body = 0;
    // An extra certificate-authority file to trust (tests only).
    std::optional<std::filesystem::path> ca_file;
    // Asked while the transfer runs, about once a second and at each piece received: true
    // ends it as a failure. Empty: never.
    std::function<bool()> abandoned;
};

struct HttpHead {
    long status = 0;
    // The raw value of the final response's Content-Length header, if it had one.
    std::optional<std::string> content_length;
};

// Called for each piece of a 2xx body as it arrives, on the calling thread. The body of any
// other status is never read.
using HttpBodySink = std::function<void(const HttpHead& head, std::string_view chunk)>;

// The final response's head once the exchange ended (the body of a non-2xx answer unread), or
// the transport failure (no connection, TLS, time or stall limit, body limit, broken body).
[[nodiscard]] std::expected<HttpHead, std::string> http_get(const HttpGetOptions& options,
                                                            const HttpBodySink& sink);

} // namespace nimbrel
