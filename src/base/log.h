// The diagnostic log: one line per event, for owners of machines nobody watches. Off unless the
// deployment setting or the user's environment turns it on (docs/diagnostics.md).
//
// A Log is a small value: copies share one sink. Off (the default-made Log), write() returns at
// once and builds no text. On, every line goes to the sink in one append, so lines of the event
// loop, the supervisor thread and the setup program never interleave. Safe on any thread.
//
// Never hand it a secret: not the token, not a key, not a cookie, not a URL's query or fragment
// (loggable_url() drops them). Key ids are fine.
#pragma once

#include <chrono>
#include <concepts>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// Where lines go: a file of the platform layer (platform/log_file.h), or a test's own.
class LogSink {
public:
    virtual ~LogSink() = default;
    // Appends one whole line, its "\n" included. Failures are dropped: the log never stops the
    // program.
    virtual void append(std::string_view line) const = 0;
    // The file the lines go to; handed to the setup program, which appends to it too.
    virtual const std::filesystem::path& path() const = 0;
};

// The line for an event: "<RFC 3339 UTC time with milliseconds> <component> <text>\n". Control
// characters of the text (a line break from outside input, say) are written as "\xNN", so that
// an event is always one line.
std::string log_line(std::chrono::system_clock::time_point when, std::string_view component,
                     std::string_view text);

class Log {
public:
    Log() = default; // off
    explicit Log(std::shared_ptr<const LogSink> sink) : m_sink(std::move(sink)) {}

    bool on() const { return m_sink != nullptr; }
    // The file, when on.
    std::optional<std::filesystem::path> path() const {
        return m_sink ? std::optional(m_sink->path()) : std::nullopt;
    }

    // One event: `component` is a short tag ("start", "update", "runner", "window", ...), the
    // parts are texts and numbers, joined without separators.
    template <typename... Parts>
    void write(std::string_view component, const Parts&... parts) const {
        if (!m_sink) {
            return;
        }
        std::string text;
        (append_part(text, parts), ...);
        m_sink->append(log_line(std::chrono::system_clock::now(), component, text));
    }

private:
    static void append_part(std::string& text, std::string_view part) { text.append(part); }
    static void append_part(std::string& text, const char* part) { text.append(part); }
    static void append_part(std::string& text, const std::string& part) { text.append(part); }
    static void append_part(std::string& text, std::integral auto number) {
        text.append(std::to_string(number));
    }

    std::shared_ptr<const LogSink> m_sink;
};

// The RFC 3339 UTC form of a time, with milliseconds: 2027-01-04T14:37:59.123Z.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

// A URL as the log may show it: without its query, its fragment and any user name or password.
std::string loggable_url(std::string_view url);

// Whether the log is on: the user's NIMBREL_LOG when it is "1" (on) or "0" (off), else the
// deployment setting. `variable` is the variable's value, or nothing when it is not set.
bool log_wanted(bool setting, std::optional<std::string_view> variable);

} // namespace nimbrel
