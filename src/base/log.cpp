#include "base/log.h"

#include <cstdio>

namespace nimbrel {
namespace {

void append_two_digits(std::string& out, unsigned value) {
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

} // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(when);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss time{millis - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-", static_cast<int>(date.year()));
    std::string out(text);
    append_two_digits(out, static_cast<unsigned>(date.month()));
    out.push_back('-');
    append_two_digits(out, static_cast<unsigned>(date.day()));
    out.push_back('T');
    append_two_digits(out, static_cast<unsigned>(time.hours().count()));
    out.push_back(':');
    append_two_digits(out, static_cast<unsigned>(time.minutes().count()));
    out.push_back(':');
    append_two_digits(out, static_cast<unsigned>(time.seconds().count()));
    std::snprintf(text, sizeof text, ".%03dZ", static_cast<int>(time.subseconds().count()));
    out.append(text);
    return out;
}

std::string log_line(std::chrono::system_clock::time_point when, std::string_view component,
                     std::string_view text) {
    std::string line = rfc3339_utc(when);
    line.push_back(' ');
    line.append(component);
    line.push_back(' ');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            line.append(escaped);
        } else {
            line.push_back(c);
        }
    }
    line.push_back('\n');
    return line;
}

std::string loggable_url(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    // The authority's user information ("user:password@host") goes too.
    const auto scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos) {
        const auto authority = scheme_end + 3;
        const auto authority_end = url.find('/', authority);
        const auto at = url.substr(0, authority_end).rfind('@');
        if (at != std::string_view::npos && at >= authority) {
            return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
        }
    }
    return std::string(url);
}

bool log_wanted(bool setting, std::optional<std::string_view> variable) {
    if (variable == "1") {
        return true;
    }
    if (variable == "0") {
        return false;
    }
    return setting;
}

} // namespace nimbrel
