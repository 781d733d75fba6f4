// The failed-update record "cap-nhat-loi.txt" in the data folder, and the back-off it sets.
//
// A setup program that took over an update and then failed writes the record (atomically:
// a temporary file renamed over it) and starts the old version again. Without the record that
// start would find the same release, download it and hand over again, for ever. With it, the
// startup update step leaves that version alone for a while and the program runs on; the
// periodic check still announces the version.
//
// The file: UTF-8 without a byte-order mark, exactly these five lines in this order, each
// "key=value" ended by a line feed, nothing else:
//
//   phien_ban=0.1.27                  the version that failed (a semantic version)
//   loai=full                         the kind of setup program: "full" or "thin"
//   so_lan=2                          failures of this version and kind in a row: 1 to 999999999
//   luc=2027-01-04T14:38:00Z          the last failure, UTC to the second
//   ly_do=cannot lay out the new ...  the setup program's own failure line: plain text, no
//                                     control characters, possibly empty
//
// No quoting or escaping: the setup programs write it with plain shell and NSIS, and a reason
// holding quotes or backslashes (a Windows path) is written as it is. Anything else (a missing,
// extra, repeated or reordered line, a carriage return, a bad value, more than kMaxBytes) reads
// as no record at all.
#pragma once

#include "base/version.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr std::string_view kFailedUpdateFileName = "cap-nhat-loi.txt";

// What a setup program carries: the whole release (the program's files and Node.js), or the
// program's files alone, relying on the Node.js already installed.
enum class SetupKind { Full, Thin };

struct FailedUpdate {
    Version version;
    SetupKind kind = SetupKind::Full;
    std::uint32_t failures = 1;
    std::chrono::sys_seconds at;
    std::string reason;

    friend bool operator==(const FailedUpdate&, const FailedUpdate&) = default;
};

// A record is a few hundred bytes; anything far larger is not one.
inline constexpr std::size_t kMaxFailedUpdateBytes = 8192;

// The strict reading of the file's bytes; nullopt for anything that is not a record.
std::optional<FailedUpdate> parse_failed_update(std::string_view file_bytes);

// The wait after `failures` failures in a row: one hour after the first, doubling with each
// further one, never more than a day. An unattended machine gets a new chance within the hour
// when the cause passes (a full disk freed, a copy of the program closed), and wastes no more
// than one download a day while it lasts.
std::chrono::seconds failed_update_back_off(std::uint32_t failures);

enum class FailedUpdateAction {
    HandOver, // install the offered release as usual
    BackOff,  // leave it: the step goes on as when no newer release exists
};

struct FailedUpdateDecision {
    FailedUpdateAction action = FailedUpdateAction::HandOver;
    // The record is done with: the offered release is newer than the version that failed, or
    // the running version is that version or newer (it was installed after all).
    bool clear_record = false;
    // The offered release's thin setup program failed after taking over: the step takes the
    // full release of it, without waiting (the full one has not failed).
    bool thin_failed = false;
    // The record the decision was made on, and when the version may be tried again.
    std::optional<FailedUpdate> record;
    std::optional<std::chrono::sys_seconds> next_try;
};

// The decision alone, from the record (if any), the offered release, the running version and
// the time now.
FailedUpdateDecision decide_failed_update(const std::optional<FailedUpdate>& record,
                                          const Version& offered, const Version& running,
                                          std::chrono::sys_seconds now);

// The startup update step's one call, once it knows the release it would install: reads the
// record in the data folder, decides, and removes the record when it is done with. The back-off
// holds for every start within its window, the setup program's own restart of the old version
// and any other start alike: an unattended machine cannot tell them apart.
FailedUpdateDecision check_failed_update(const Version& offered, const Version& running,
                                         std::chrono::sys_seconds now);

// The record in the data folder; nullopt when there is none or it cannot be read as one.
std::optional<FailedUpdate> read_failed_update();

// Removes the record; a missing file is fine, any other failure is ignored.
void clear_failed_update();

} // namespace nimbrel
