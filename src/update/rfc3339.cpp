/*
 * Checks a timestamp by position: the first 19 characters have fixed places, and an optional
 * fraction of any length shifts where the zone begins. Both digits and at accept positions past
 * the end, so short text fails without a length check up front.
 */
#include "update/rfc3339.h"

namespace nimbrel {
namespace {

// Reads exactly n digits at pos; -1 when they are not all digits.
int digits(std::string_view s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return -1;
        }
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

bool at(std::string_view s, std::size_t pos, char c) {
    return pos < s.size() && s[pos] == c;
}

// Needs a month from 1 to 12, since it indexes the table; the caller tests that first. 1900
// divides by 100 but not by 400, so its February has 28 days; that of 2000 has 29.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

} // namespace

bool is_rfc3339_timestamp(std::string_view s) {
    // 2023-06-01T12:30:00
    // 0123456789012345678
    int year = digits(s, 0, 4);
    int month = digits(s, 5, 2);
    int day = digits(s, 8, 2);
    int hour = digits(s, 11, 2);
    int minute = digits(s, 14, 2);
    int second = digits(s, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60 || !at(s, 4, '-') || !at(s, 7, '-') ||
        !(at(s, 10, 'T') || at(s, 10, 't')) || !at(s, 13, ':') || !at(s, 16, ':')) {
        return false;
    }
    if (day > days_in_month(year, month)) {
        return false;
    }
    std::size_t pos = 19;
    if (at(s, pos, '.')) {
        std::size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            ++pos;
        }
        // A point needs a digit after it: "12:30:00.Z" fails.
        if (pos == start) {
            return false;
        }
    }
    if (at(s, pos, 'Z') || at(s, pos, 'z')) {
        return pos + 1 == s.size();
    }
    if (!(at(s, pos, '+') || at(s, pos, '-'))) {
        return false;
    }
    // Without a fraction pos is 19, so "+07:00" has its hour at 20, its colon at 22 and its minute
    // at 23, and the text must end at 25.
    int off_hour = digits(s, pos + 1, 2);
    int off_minute = digits(s, pos + 4, 2);
    return off_hour >= 0 && off_hour <= 23 && off_minute >= 0 && off_minute <= 59 &&
           at(s, pos + 3, ':') && pos + 6 == s.size();
}

} // namespace nimbrel
