#include "update/http_get.h"

#include "update/curl_handles.h"
#include "update/update_settings.h"

#include <algorithm>
#include <cctype>

namespace nimbrel {
namespace {

struct Transfer {
    const HttpGetOptions* options = nullptr;
    const HttpBodySink* sink = nullptr;
    CURL* curl = nullptr;
    HttpHead head;
    // Body bytes accepted for counting so far, including the chunk that breaks the limit.
    std::uint64_t received = 0;
    bool skipped_body = false; // a non-2xx body was refused on purpose
    bool too_long = false;
    std::uint64_t last_now = 0;
    // The stall clock starts when the Transfer is made, so time spent connecting without receiving
    // data counts too.
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
    bool stalled = false;
    bool abandoned = false;
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    // The length is compared first, because std::equal would otherwise read past a shorter text.
    // The casts matter because tolower is undefined for negative char values.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    // Header lines arrive with their line ending, so CR and LF are removed at this end only.
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// libcurl passes one whole header line per call, without a terminating null. Returning anything
// but the full length would fail the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or an interim answer): forget the previous headers.
        t->head.content_length.reset();
    } else if (starts_with_nocase(line, "content-length:")) {
        // 15 is the length of "content-length:", so "Content-Length: 42" followed by CR LF is
        // stored as "42". The text stays unparsed, and a repeated header overwrites the earlier
        // value.
        t->head.content_length = std::string(trim(line.substr(15)));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // The sink receives the head along with each chunk, so the status must be known before the
    // transfer ends.
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->head.status);
    if (t->head.status < 200 || t->head.status > 299) {
        t->skipped_body = true;
        return 0; // ends the transfer; the status is the answer
    }
    t->received += n;
    // Checked before the sink is called, so the sink never gets a chunk that crosses the limit.
    // With a limit of 100 and 90 bytes received, a chunk of 20 makes 110 and is dropped whole. A
    // limit of 0 means none.
    if (t->options->max_body != 0 && t->received > t->options->max_body) {
        t->too_long = true;
        return 0;
    }
    (*t->sink)(t->head, std::string_view(data, n));
    return n;
}

// libcurl calls this regularly even while no data flows, which is what lets a silent server be
// noticed. `now` is the number of bytes downloaded so far.
int on_progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // Asked before the stall check, so abandoning works even when the stall limit is 0.
    if (t->options->abandoned && t->options->abandoned()) {
        t->abandoned = true;
        return 1; // aborts the transfer
    }
    if (t->options->stall_limit.count() == 0) {
        return 0;
    }
    auto clock = std::chrono::steady_clock::now();
    // A changed byte count restarts the clock. With a limit of 60000 ms, a transfer is stopped
    // only after a full minute without change, however slow it was before.
    if (static_cast<std::uint64_t>(now) != t->last_now) {
        t->last_now = static_cast<std::uint64_t>(now);
        t->last_progress = clock;
        return 0;
    }
    if (clock - t->last_progress >= t->options->stall_limit) {
        t->stalled = true;
        return 1; // aborts the transfer
    }
    return 0;
}

} // namespace

std::expected<HttpHead, std::string> http_get(const HttpGetOptions& options,
                                              const HttpBodySink& sink) {
    CurlEasy curl = new_curl_easy();
    if (!curl) {
        return std::unexpected("the HTTP client could not be created");
    }
    CURL* h = curl.get();
    Transfer t;
    t.options = &options;
    t.sink = &sink;
    t.curl = h;

    std::string accept = "Accept: " + options.accept;
    CurlSlist headers(curl_slist_append(nullptr, accept.c_str()));
    if (!headers) {
        return std::unexpected("the HTTP client could not be created");
    }
    std::string user_agent = update_user_agent();
    std::string ca_file = options.ca_file ? options.ca_file->string() : std::string();
    // libcurl's own account of a failure: which certificate check failed, and why.
    char detail[CURL_ERROR_SIZE] = "";

    bool ok = curl_easy_setopt(h, CURLOPT_URL, options.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              // No signals: this runs on a thread of a program that has others.
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                               static_cast<long>(options.total_limit.count())) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
              // Larger reads than the 16 KiB default: fewer calls and copies on a large body.
              curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024) == CURLE_OK;
    if (ok && options.max_body != 0) {
        ok = curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                              static_cast<curl_off_t>(options.max_body)) == CURLE_OK;
    }
    if (ok && (options.stall_limit.count() > 0 || options.abandoned)) {
        ok = curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
    }
    if (ok && options.ca_file) {
        ok = curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str()) == CURLE_OK;
    }
    if (!ok) {
        return std::unexpected("the HTTP client could not be set up");
    }

    CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.head.status);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.skipped_body)) {
        return t.head;
    }
    if (t.too_long || rc == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected("the response body is longer than " +
                               std::to_string(options.max_body) + " bytes");
    }
    if (t.abandoned) {
        return std::unexpected(std::string("the transfer was abandoned"));
    }
    if (t.stalled) {
        return std::unexpected("no data arrived for " +
                               std::to_string(options.stall_limit.count()) + " ms");
    }
    std::string failure = curl_easy_strerror(rc);
    if (detail[0] != '\0' && failure != detail) {
        failure += std::string(" (") + detail + ")";
    }
    return std::unexpected(std::move(failure));
}

} // namespace nimbrel
