#include "shell/download_names.h"

#include "base/utf8_text.h"
#include "platform/file_io.h"

#include <algorithm>
#include <array>

namespace nimbrel {
namespace {

// Bytes in one file name: NAME_MAX on Linux file systems. Windows counts UTF-16 units, never
// more than UTF-8 bytes, so the same cut fits there.
constexpr std::size_t kNameMax = 255;
// An extension longer than this is taken for part of the name.
constexpr std::size_t kExtensionMax = 32;
// Numbered names tried before giving up.
constexpr unsigned kAttempts = 10000;

// Cuts `text` to at most `size` bytes without splitting a UTF-8 sequence.
std::string_view cut(std::string_view text, std::size_t size) {
    if (text.size() <= size) {
        return text;
    }
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) {
        --size;
    }
    return text.substr(0, size);
}

bool refused_on_windows(char c) {
    return std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
}

// Windows opens these devices for a name whose part before the first dot is one of them.
bool is_windows_device_name(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn",    "aux",
                                                               "nul", "conin$", "conout$"};
    const std::string stem = utf8::ascii_lower(name.substr(0, name.find('.')));
    const auto trimmed = std::string_view(stem).substr(0, stem.find_last_not_of(' ') + 1);
    if (std::ranges::find(kPlain, trimmed) != kPlain.end()) {
        return true;
    }
    // COM1..COM9 and LPT1..LPT9, and the superscript digits Windows takes for them.
    for (const std::string_view port : {"com", "lpt"}) {
        if (!trimmed.starts_with(port)) {
            continue;
        }
        const auto digit = trimmed.substr(port.size());
        if ((digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
            digit == "\xC2\xB2" || digit == "\xC2\xB3") {
            return true;
        }
    }
    return false;
}

std::filesystem::path from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Paths in messages as UTF-8 on every system (a Windows path may not fit the ANSI code page).
std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

std::string safe_file_name(std::string_view suggested, PathStyle style) {
    const std::string_view separators = style == PathStyle::Windows ? "/\\" : "/";
    if (const auto slash = suggested.find_last_of(separators); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name;
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        const bool refused =
            byte < 0x20 || byte == 0x7F || (style == PathStyle::Windows && refused_on_windows(c));
        name.push_back(refused ? '_' : c);
    }
    // A leading dot would hide the file (or make "." and ".."); spaces at the ends are invisible,
    // and Windows drops dots there too.
    const auto first = name.find_first_not_of(". ");
    if (first == std::string::npos) {
        return "download";
    }
    const auto last = name.find_last_not_of(style == PathStyle::Windows ? ". " : " ");
    name = name.substr(first, last - first + 1);
    if (style == PathStyle::Windows && is_windows_device_name(name)) {
        name.insert(0, "_");
    }
    return numbered_name(name, 0);
}

std::string numbered_name(std::string_view name, unsigned attempt) {
    std::string_view stem = name;
    std::string_view extension;
    if (const auto dot = name.find_last_of('.');
        dot != std::string_view::npos && dot > 0 && name.size() - dot <= kExtensionMax) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    const std::string number = attempt == 0 ? "" : " (" + std::to_string(attempt) + ")";
    return std::string(cut(stem, kNameMax - number.size() - extension.size())) + number +
           std::string(extension);
}

std::expected<std::filesystem::path, std::string>
move_in_as_new(const std::filesystem::path& file, const std::filesystem::path& folder,
               std::string_view name) {
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        const auto target = folder / from_utf8(numbered_name(name, attempt));
        auto moved = move_to_new_name(file, target);
        if (moved) {
            return target;
        }
        if (!moved.error().name_taken) {
            return std::unexpected("cannot move " + path_text(file) + " to " + path_text(target) +
                                   ": " + moved.error().text);
        }
    }
    return std::unexpected("no free name for " + std::string(name) + " in " + path_text(folder));
}

} // namespace nimbrel
