#include "update/failed_update.h"

#include "base/utf8_text.h"
#include "platform/data_folder.h"
#include "platform/file_io.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace nimbrel {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 5> kKeys = {"phien_ban", "loai", "so_lan", "luc", "ly_do"};

constexpr hours kFirstWait{1};
constexpr hours kLongestWait{24};

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

template <typename Number>
std::optional<Number> number_of(std::string_view digits) {
    Number value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// "YYYY-MM-DDThh:mm:ssZ", as `date -u +%Y-%m-%dT%H:%M:%SZ` writes it.
std::optional<sys_seconds> utc_time_of(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    auto field = [&](std::size_t at, std::size_t length) -> std::optional<unsigned> {
        auto digits = text.substr(at, length);
        return all_digits(digits) ? number_of<unsigned>(digits) : std::nullopt;
    };
    auto y = field(0, 4), mo = field(5, 2), d = field(8, 2);
    auto h = field(11, 2), mi = field(14, 2), s = field(17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) {
        return std::nullopt;
    }
    const year_month_day date{year(static_cast<int>(*y)), month(*mo), day(*d)};
    if (!date.ok()) {
        return std::nullopt;
    }
    return sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
}

// 1 to 999999999 in plain decimal, without leading zeros.
std::optional<std::uint32_t> failures_of(std::string_view text) {
    if (!all_digits(text) || text.size() > 9 || text.front() == '0') {
        return std::nullopt;
    }
    return number_of<std::uint32_t>(text);
}

bool is_plain_text(std::string_view text) {
    return utf8::is_valid(text) && std::ranges::none_of(text, [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte < 0x20 || byte == 0x7F;
           });
}

std::filesystem::path record_file() {
    return data_folder() / kFailedUpdateFileName;
}

} // namespace

std::optional<FailedUpdate> parse_failed_update(std::string_view file_bytes) {
    if (file_bytes.size() > kMaxFailedUpdateBytes) {
        return std::nullopt;
    }
    std::array<std::string_view, kKeys.size()> values;
    std::string_view rest = file_bytes;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt; // every line ends with a line feed, the last one too
        }
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (!line.starts_with(kKeys[i]) || line.substr(kKeys[i].size(), 1) != "=") {
            return std::nullopt;
        }
        values[i] = line.substr(kKeys[i].size() + 1);
        if (!is_plain_text(values[i])) {
            return std::nullopt;
        }
    }
    if (!rest.empty()) {
        return std::nullopt;
    }
    auto version = parse_version(values[0]);
    auto failures = failures_of(values[2]);
    auto at = utc_time_of(values[3]);
    if (!version || !failures || !at || (values[1] != "full" && values[1] != "thin")) {
        return std::nullopt;
    }
    return FailedUpdate{.version = std::move(*version),
                        .kind = values[1] == "full" ? SetupKind::Full : SetupKind::Thin,
                        .failures = *failures,
                        .at = *at,
                        .reason = std::string(values[4])};
}

std::chrono::seconds failed_update_back_off(std::uint32_t failures) {
    // 1, 2, 4, 8, 16 hours, then the cap: the shift stays far from overflowing.
    const auto doublings = std::min<std::uint32_t>(failures > 0 ? failures - 1 : 0, 5);
    return std::min<seconds>(kFirstWait * (1 << doublings), kLongestWait);
}

FailedUpdateDecision decide_failed_update(const std::optional<FailedUpdate>& record,
                                          const Version& offered, const Version& running,
                                          sys_seconds now) {
    if (!record) {
        return {};
    }
    FailedUpdateDecision decision;
    decision.record = record;
    if (running >= record->version || offered > record->version) {
        decision.clear_record = true; // installed after all, or passed by a newer release
        return decision;
    }
    if (offered != record->version) {
        return decision; // an older release than the one that failed is another release
    }
    // A thin setup program that failed must never hold up the full release of the same
    // version, which the client falls back to: only a failed full setup program backs off.
    if (record->kind == SetupKind::Thin) {
        decision.thin_failed = true;
        return decision;
    }
    if (now < record->at) {
        // The clock went back since: the record cannot say how long ago the failure was, and
        // waiting for the clock to pass it could take any time. One more try writes a record of
        // this clock's time if it fails again.
        return decision;
    }
    decision.next_try = record->at + failed_update_back_off(record->failures);
    if (now < *decision.next_try) {
        decision.action = FailedUpdateAction::BackOff;
    }
    return decision;
}

FailedUpdateDecision check_failed_update(const Version& offered, const Version& running,
                                         sys_seconds now) {
    auto decision = decide_failed_update(read_failed_update(), offered, running, now);
    if (decision.clear_record) {
        clear_failed_update();
    }
    return decision;
}

std::optional<FailedUpdate> read_failed_update() {
    auto bytes = read_whole_file(record_file());
    if (!bytes) {
        return std::nullopt;
    }
    return parse_failed_update(*bytes);
}

void clear_failed_update() {
    std::error_code ignored;
    std::filesystem::remove(record_file(), ignored);
}

} // namespace nimbrel
