#include "shell/gtk/download_folder.h"

#include "base/errno_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

namespace nimbrel::gtk {
namespace {

// Bytes in one file name (NAME_MAX on Linux file systems).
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

} // namespace

std::filesystem::path user_download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder != nullptr ? folder : g_get_home_dir();
}

std::string safe_file_name(std::string_view suggested) {
    if (const auto slash = suggested.find_last_of('/'); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name;
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        name.push_back(byte < 0x20 || byte == 0x7F ? '_' : c);
    }
    // A leading dot would hide the file (or make "." and ".."); spaces at the ends are invisible.
    const auto first = name.find_first_not_of(". ");
    if (first == std::string::npos) {
        return "download";
    }
    name = name.substr(first, name.find_last_not_of(' ') - first + 1);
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
        const auto target = folder / numbered_name(name, attempt);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return target;
        }
        int err = errno;
        if (err == EINVAL || err == ENOSYS) {
            // A file system without exclusive renames: a new hard link is just as exclusive.
            if (::link(file.c_str(), target.c_str()) == 0) {
                ::unlink(file.c_str());
                return target;
            }
            err = errno;
        }
        if (err != EEXIST) {
            return std::unexpected("cannot move " + file.string() + " to " + target.string() +
                                   ": " + errno_text(err));
        }
    }
    return std::unexpected("no free name for " + std::string(name) + " in " + folder.string());
}

} // namespace nimbrel::gtk
