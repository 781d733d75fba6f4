#include "platform/setup_record_identity.h"

#include <cstdio>
#include <sys/stat.h>

namespace nimbrel {

std::optional<std::string> setup_record_identity(const std::filesystem::path& file) {
    struct stat st {};
    // The file itself, as stat(1) reads it when the setup program records it: a link to
    // elsewhere is no installed build, and lstat makes it differ from the record.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    char text[128];
    const int n = std::snprintf(
        text, sizeof text, "%llu:%llu:%lld:%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
        static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
        static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) {
        return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(n));
}

} // namespace nimbrel
