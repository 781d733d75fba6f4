// The machine configuration file "cau-hinh.json" in the data folder: the strict load, the
// five-line write, and the token kept protected at rest.
//
// Loads and writes are serialised across threads and program instances by a lock file in the
// data folder, and a write replaces the file atomically, so a load never sees a half-written
// file and a killed writer leaves the old file or the new one.
#pragma once

#include "platform/file_io.h"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The machine configuration record. All three texts are empty by default.
struct CauHinh {
    std::string nut;
    std::string token;
    std::string trung_tam;

    friend bool operator==(const CauHinh&, const CauHinh&) = default;
};

inline constexpr std::string_view kCauHinhFileName = "cau-hinh.json";

// Loads the record from the data folder with the token in plain text. Never fails and never
// throws: a missing, unreadable or malformed file gives the empty record and stays untouched.
CauHinh load_machine_config();
CauHinh load_machine_config(const std::filesystem::path& folder);

// Writes the record to the data folder, the token protected. The error is the system's
// description of the failure.
[[nodiscard]] std::expected<void, std::string> write_machine_config(const CauHinh& record);
[[nodiscard]] std::expected<void, std::string>
write_machine_config(const CauHinh& record, const std::filesystem::path& folder);

// The same loads and writes, for a program that loads the file often (every xem_may): the
// record last read is kept with the file's identity and used again, without reading or parsing
// the file, while the file keeps that identity (see FileIdentity: the same file, size and times
// to the nanosecond). The identity is checked under the same lock as a read, so another
// instance's write is seen at once. The token is unprotected at every load, as the key may
// arrive or go between two loads. Safe to use from several threads at once.
class CauHinhFile {
public:
    CauHinh load();
    CauHinh load(const std::filesystem::path& folder);
    [[nodiscard]] std::expected<void, std::string> write(const CauHinh& record);
    [[nodiscard]] std::expected<void, std::string> write(const CauHinh& record,
                                                         const std::filesystem::path& folder);

private:
    // The record with the token in its stored form, taken from the kept one or read anew.
    CauHinh load_stored(const std::filesystem::path& folder);
    void forget();

    struct Kept {
        std::filesystem::path file;
        FileIdentity identity;
        CauHinh stored; // the token in its stored form; the empty record for a malformed file
    };

    std::mutex m_lock;
    std::optional<Kept> m_kept;
};

// The strict reading of the file's bytes, token still in its stored form; nullopt for every
// malformed file. Valid UTF-8 without a byte-order mark; one JSON value with only space, tab,
// line feed and carriage return around it; either an object with string "nut" and "token",
// an optional string "trung_tam", none of the three twice and anything else ignored, or an
// array of two or three strings.
std::optional<CauHinh> parse_machine_config(std::string_view file_bytes);

// The five lines of the file (LF between them, none after the last), the token taken as it
// is given: the caller passes its stored form.
std::string format_machine_config(const CauHinh& with_stored_token);

} // namespace nimbrel
