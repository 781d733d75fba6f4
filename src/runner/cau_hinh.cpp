#include "runner/cau_hinh.h"

#include "base/utf8_text.h"
#include "platform/data_folder.h"
#include "platform/file_io.h"
#include "platform/token_protection.h"

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

namespace nimbrel {
namespace {

// Every load and write of the file takes this lock in the data folder (shared for loads,
// exclusive for writes).
constexpr std::string_view kLockFileName = ".cau-hinh.lock";

using Json = nlohmann::json;

// Walks the parser's events once and keeps only what the record needs. The DOM parser would
// keep one of two equal keys silently; this sees every key, so duplicates are caught.
class CauHinhReader final : public nlohmann::json_sax<Json> {
public:
    std::optional<CauHinh> result() const {
        if (m_form == Form::Object && m_seen[kNut] && m_seen[kToken]) {
            return CauHinh{m_fields[kNut], m_fields[kToken], m_fields[kTrungTam]};
        }
        if (m_form == Form::Array && m_elements.size() >= 2) {
            return CauHinh{m_elements[0], m_elements[1],
                           m_elements.size() == 3 ? m_elements[2] : std::string()};
        }
        return std::nullopt;
    }

    bool null() override { return scalar(); }
    bool boolean(bool /*value*/) override { return scalar(); }
    bool number_integer(number_integer_t /*value*/) override { return scalar(); }
    bool number_unsigned(number_unsigned_t /*value*/) override { return scalar(); }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override {
        return scalar();
    }
    bool binary(binary_t& /*value*/) override { return scalar(); }

    bool string(string_t& value) override {
        if (m_depth != 1) {
            return m_depth > 1; // a top-level string is no record
        }
        if (m_form == Form::Array) {
            if (m_elements.size() == 3) {
                return false;
            }
            m_elements.push_back(std::move(value));
            return true;
        }
        if (m_slot != kOther) {
            m_fields[m_slot] = std::move(value);
        }
        return true;
    }

    bool start_object(std::size_t /*elements*/) override { return open(Form::Object); }
    bool start_array(std::size_t /*elements*/) override { return open(Form::Array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& value) override {
        if (m_depth != 1) {
            return true;
        }
        m_slot = slot_of(value);
        if (m_slot == kOther) {
            return true;
        }
        if (m_seen[m_slot]) {
            return false; // one of the three keys twice
        }
        m_seen[m_slot] = true;
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& /*error*/) override {
        return false;
    }

private:
    enum class Form { None, Object, Array };
    static constexpr std::size_t kNut = 0;
    static constexpr std::size_t kToken = 1;
    static constexpr std::size_t kTrungTam = 2;
    static constexpr std::size_t kOther = 3;

    static std::size_t slot_of(const std::string& key) {
        if (key == "nut") {
            return kNut;
        }
        if (key == "token") {
            return kToken;
        }
        if (key == "trung_tam") {
            return kTrungTam;
        }
        return kOther;
    }

    // A value that is not a string: fine deep inside a skipped value, wrong anywhere else.
    bool scalar() const { return m_depth > 1 || (m_depth == 1 && is_skipped_value()); }

    bool is_skipped_value() const { return m_form == Form::Object && m_slot == kOther; }

    bool open(Form form) {
        if (m_depth == 0) {
            m_form = form;
        } else if (m_depth == 1 && !is_skipped_value()) {
            return false; // a container where a string belongs
        }
        ++m_depth;
        return true;
    }

    bool close() {
        --m_depth;
        return true;
    }

    Form m_form = Form::None;
    std::size_t m_depth = 0;
    std::size_t m_slot = kOther;
    std::array<bool, 3> m_seen{};
    std::array<std::string, 3> m_fields;
    std::vector<std::string> m_elements;
};

std::string json_string(const std::string& text) {
    // The library's escapes are exactly the file's: quotation mark, backslash, \b \t \n \f \r,
    // other controls as \u00xx in lower case, everything else (0x7F, "/", non-ASCII) as it
    // is. A malformed UTF-8 sequence becomes U+FFFD so that the file always reads back.
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The record as a load gives it, the token in plain text. A malformed file's record is the
// empty one (whose token is "" in either form).
CauHinh with_plain_token(CauHinh stored) {
    stored.token = unprotect_token(stored.token);
    return stored;
}

} // namespace

std::optional<CauHinh> parse_machine_config(std::string_view file_bytes) {
    // The JSON parser would skip a byte-order mark silently, and it takes a NUL byte for the
    // end of the input, so text after one would go unseen. Neither belongs in a JSON text.
    if (file_bytes.starts_with("\xEF\xBB\xBF") || file_bytes.find('\0') != file_bytes.npos ||
        !utf8::is_valid(file_bytes)) {
        return std::nullopt;
    }
    try {
        CauHinhReader reader;
        // Strict: nothing but white space after the value. Comments are not JSON.
        bool ok = Json::sax_parse(file_bytes.begin(), file_bytes.end(), &reader,
                                  nlohmann::detail::input_format_t::json, /*strict=*/true,
                                  /*ignore_comments=*/false);
        if (!ok) {
            return std::nullopt;
        }
        return reader.result();
    } catch (...) {
        return std::nullopt;
    }
}

std::string format_machine_config(const CauHinh& with_stored_token) {
    return "{\n  \"nut\": " + json_string(with_stored_token.nut) +
           ",\n  \"token\": " + json_string(with_stored_token.token) +
           ",\n  \"trung_tam\": " + json_string(with_stored_token.trung_tam) + "\n}";
}

CauHinh load_machine_config() {
    return load_machine_config(data_folder());
}

CauHinh load_machine_config(const std::filesystem::path& folder) {
    try {
        std::expected<std::string, std::string> bytes;
        {
            FileLock lock(folder / kLockFileName, LockMode::Shared);
            bytes = read_whole_file(folder / kCauHinhFileName);
        }
        if (!bytes) {
            return {};
        }
        return with_plain_token(parse_machine_config(*bytes).value_or(CauHinh{}));
    } catch (...) {
        return {};
    }
}

std::expected<void, std::string> write_machine_config(const CauHinh& record) {
    return write_machine_config(record, data_folder());
}

std::expected<void, std::string> write_machine_config(const CauHinh& record,
                                                      const std::filesystem::path& folder) {
    std::filesystem::path file = folder / kCauHinhFileName;
    // Held across the protection too: a first write creates the key, and two instances must
    // not create two.
    FileLock lock(folder / kLockFileName, LockMode::Exclusive);
    auto stored = protect_token(record.token);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    if (lock.held()) {
        remove_stale_temporaries(file);
    }
    return replace_file(file, format_machine_config({record.nut, *stored, record.trung_tam}));
}

CauHinh CauHinhFile::load() {
    return load(data_folder());
}

CauHinh CauHinhFile::load(const std::filesystem::path& folder) {
    try {
        return with_plain_token(load_stored(folder));
    } catch (...) {
        return {};
    }
}

CauHinh CauHinhFile::load_stored(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kCauHinhFileName;
    FileLock lock(folder / kLockFileName, LockMode::Shared);
    auto identity = file_identity(file);
    if (!identity) {
        forget();
        return {};
    }
    {
        std::lock_guard guard(m_lock);
        if (m_kept && m_kept->file == file && m_kept->identity == *identity) {
            return m_kept->stored;
        }
    }
    auto content = read_file_with_identity(file);
    if (!content) {
        forget();
        return {};
    }
    CauHinh stored = parse_machine_config(content->bytes).value_or(CauHinh{});
    std::lock_guard guard(m_lock);
    m_kept = Kept{.file = file, .identity = content->identity, .stored = stored};
    return stored;
}

void CauHinhFile::forget() {
    std::lock_guard guard(m_lock);
    m_kept.reset();
}

std::expected<void, std::string> CauHinhFile::write(const CauHinh& record) {
    return write(record, data_folder());
}

std::expected<void, std::string> CauHinhFile::write(const CauHinh& record,
                                                    const std::filesystem::path& folder) {
    auto written = write_machine_config(record, folder);
    // The new file is another file, so the record kept would not be taken for it anyway;
    // forgetting it makes sure.
    forget();
    return written;
}

} // namespace nimbrel
