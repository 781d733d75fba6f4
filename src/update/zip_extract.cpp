#include "update/zip_extract.h"

#include "base/owned.h"
#include "update/zip_entry_path.h"

#include <archive.h>
#include <archive_entry.h>
#include <string_view>

namespace nimbrel {
namespace {

using ArchiveReader = OwnedPtr<archive, archive_read_free>;
using ArchiveWriter = OwnedPtr<archive, archive_write_free>;

std::unexpected<std::string> refuse(std::string_view why) {
    return std::unexpected("the ZIP archive is refused: " + std::string(why));
}

// Entry paths of ZIP archives made on Windows may use "\" as well as "/".
bool path_is_contained(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\' ||
        (path.size() >= 2 && path[1] == ':')) {
        return false;
    }
    while (!path.empty()) {
        auto sep = path.find_first_of("/\\");
        if (path.substr(0, sep) == "..") {
            return false;
        }
        path = sep == std::string_view::npos ? std::string_view{} : path.substr(sep + 1);
    }
    return true;
}

// A file entry's last part names the file. "." (or nothing) would name the folder that holds
// it: the folder's mode would be changed and a file reported that was never written.
bool names_a_file(std::string_view path) {
    auto last = path.substr(path.find_last_of("/\\") + 1);
    return !last.empty() && last != ".";
}

} // namespace

std::expected<std::vector<std::filesystem::path>, std::string>
extract_zip(std::span<const unsigned char> bytes, const std::filesystem::path& folder) {
    ArchiveReader reader(archive_read_new());
    ArchiveWriter writer(archive_write_disk_new());
    if (!reader || !writer) {
        return refuse("the archive library could not start");
    }
    archive_read_support_format_zip(reader.get());
    // Our own path checks come first; libarchive's checks stand behind them.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return refuse(archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                         : "unreadable");
    }

    std::vector<std::filesystem::path> files;
    archive_entry* entry = nullptr;
    while (true) {
        int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) {
            break;
        }
        if (rc != ARCHIVE_OK) {
            return refuse("an entry cannot be read");
        }
        auto path = entry_path(entry);
        const char* name = path ? path->c_str() : nullptr;
        if (!name || !path_is_contained(name)) {
            return refuse("an entry's path leaves its folder");
        }
        auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
            (type != AE_IFREG && type != AE_IFDIR)) {
            return refuse("an entry is a link or a special file");
        }
        if (type == AE_IFREG && !names_a_file(name)) {
            return refuse("a file entry's path names no file");
        }
        std::filesystem::path relative = std::filesystem::path(
            std::u8string(reinterpret_cast<const char8_t*>(name),
                          reinterpret_cast<const char8_t*>(name) + std::string_view(name).size()));
        std::filesystem::path target = folder / relative;
        // The folder is new and ours, so anything at the path came from an earlier entry. The
        // library would skip such an entry without a word yet apply its mode to what is there
        // (a folder made unreadable), and the file would be reported as written.
        std::error_code ec;
        auto existing = std::filesystem::symlink_status(
                            target.has_filename() ? target : target.parent_path(), ec)
                            .type();
        if (existing != std::filesystem::file_type::not_found &&
            (type == AE_IFREG || existing != std::filesystem::file_type::directory)) {
            return refuse("two entries name the same path");
        }
        set_entry_target(entry, target);
        // Only our own modes: never a set-id bit or a mode from the archive.
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0700 : 0600);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            return refuse("an entry cannot be written");
        }
        if (type == AE_IFREG) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            while ((rc = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
                   ARCHIVE_OK) {
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                    return refuse("an entry cannot be written");
                }
            }
            if (rc != ARCHIVE_EOF) {
                return refuse("an entry's data is damaged");
            }
            files.push_back(relative);
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            return refuse("an entry cannot be written");
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return refuse("the unpacked files cannot be finished");
    }
    return files;
}

} // namespace nimbrel
