// Installer classification and safe ZIP extraction on any download.
//
// - Classification follows the first bytes only, by each platform's table.
// - Extraction into a folder three levels down a private folder of this run: nothing may appear
//   beside it or above it, no link may appear in it, and an archive is unpacked only when each
//   of its entries (listed on their own with libarchive) is a plain file or folder whose path
//   stays inside.
// - The whole preparation (classify, write or unpack, find the setup program) leaves nothing in
//   the temporary folder once its result is gone.
#include "platform/update_platform.h"
#include "update/install.h"
#include "update/installer_kind.h"
#include "update/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The private folder of this run: TMPDIR points into it, so the preparation's temporary
// folders are made there too.
struct Playground {
    fs::path root;
    fs::path temp;   // TMPDIR
    fs::path inner;  // root/a/b
    fs::path target; // root/a/b/out: where archives are unpacked

    Playground() {
        // In memory where the system offers it: every input writes and removes files.
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                            ? fs::path("/dev/shm")
                            : fs::temp_directory_path();
        std::string pattern = (base / "nimbrel-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        root = pattern;
        temp = root / "tmp";
        inner = root / "a" / "b";
        target = inner / "out";
        fs::create_directories(temp);
        fs::create_directories(inner);
        check(::setenv("TMPDIR", temp.c_str(), 1) == 0);
    }
    ~Playground() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Playground* playground = nullptr;

void remove_playground() {
    delete playground;
    playground = nullptr;
}

bool starts_with(std::span<const unsigned char> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char m, unsigned char b) { return static_cast<unsigned char>(m) == b; });
}

bool looks_like_zip(std::span<const unsigned char> bytes) {
    using namespace std::string_view_literals;
    for (auto magic : {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv, "PK00PK\x03\x04"sv}) {
        if (starts_with(bytes, magic)) {
            return true;
        }
    }
    return false;
}

void check_classification(std::span<const unsigned char> bytes) {
    using nimbrel::InstallerKind;
    using nimbrel::InstallerTable;
    auto linux_kind = nimbrel::classify_installer(bytes, InstallerTable::Linux);
    auto windows_kind = nimbrel::classify_installer(bytes, InstallerTable::Windows);
    if (bytes.size() < 2) {
        check(!linux_kind && !windows_kind);
        return;
    }
    if (looks_like_zip(bytes)) {
        check(linux_kind == InstallerKind::Zip && windows_kind == InstallerKind::Zip);
        return;
    }
    bool elf_or_script = starts_with(bytes, "\x7f"
                                            "ELF") ||
                         starts_with(bytes, "#!");
    check(nimbrel::is_linux_setup_program(bytes) == elf_or_script);
    check(linux_kind ==
          (elf_or_script ? std::optional(InstallerKind::SetupProgram) : std::nullopt));
    std::optional<InstallerKind> windows_expected;
    if (starts_with(bytes, "MZ")) {
        windows_expected = InstallerKind::SetupProgram;
    } else if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        windows_expected = InstallerKind::InstallerPackage;
    }
    check(windows_kind == windows_expected);
}

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// A path that stays in its folder: relative, no drive, no ".." part, "/" or "\" between parts.
bool stays_inside(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\' ||
        (path.size() >= 2 && path[1] == ':')) {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (path.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Whether every entry the archive lists, read to its end, is a plain file or folder whose
// path stays inside.
bool every_entry_is_plain_and_inside(std::span<const unsigned char> bytes) {
    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return false;
    }
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname_utf8(entry);
        if (!name) {
            name = archive_entry_pathname(entry);
        }
        auto type = archive_entry_filetype(entry);
        if (!name || !stays_inside(name) || archive_entry_symlink(entry) ||
            archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
            return false;
        }
    }
    return rc == ARCHIVE_EOF;
}

// Everything under the playground lies inside the target or is one of the folders made for
// the run; nothing is a link. Returns the regular files inside the target.
std::set<fs::path> check_nothing_outside() {
    const Playground& p = *playground;
    std::set<fs::path> allowed{p.temp, p.root / "a", p.inner, p.target};
    std::set<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(p.root);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        check(!it->is_symlink());
        auto relative = path.lexically_relative(p.target);
        bool inside = !relative.empty() && *relative.begin() != "..";
        check(inside || allowed.contains(path));
        if (inside && it->is_regular_file()) {
            files.insert(relative);
        }
    }
    return files;
}

void check_extraction(std::span<const unsigned char> bytes) {
    const Playground& p = *playground;
    fs::create_directory(p.target);
    auto unpacked = nimbrel::extract_zip(bytes, p.target);
    auto found = check_nothing_outside();
    if (unpacked) {
        check(every_entry_is_plain_and_inside(bytes));
        // Each file reported was written where it says; no file appeared that was not reported.
        std::set<fs::path> reported;
        for (const auto& file : *unpacked) {
            reported.insert(file.lexically_normal());
        }
        check(reported.size() == unpacked->size()); // no file written twice
        std::set<fs::path> normal;
        for (const auto& file : found) {
            normal.insert(file.lexically_normal());
        }
        check(reported == normal);
    }
    fs::remove_all(p.target);
}

void check_preparation(std::span<const unsigned char> bytes) {
    const std::vector<std::string> program_args{"/opt/nimbrel/nimbrel", "--x"};
    for (auto table : {nimbrel::InstallerTable::Linux, nimbrel::InstallerTable::Windows}) {
        {
            auto prepared = nimbrel::prepare_installer(bytes, nimbrel::config::InstallMode::Quiet,
                                                       program_args, table, std::nullopt);
            if (prepared) {
                check(prepared->folder.path().parent_path() == playground->temp);
                check(!prepared->launch.argv.empty());
                if (table == nimbrel::InstallerTable::Linux) {
                    // The setup program itself, inside the new folder, runnable by us alone.
                    auto relative =
                        prepared->launch.file.lexically_relative(prepared->folder.path());
                    check(!relative.empty() && *relative.begin() != "..");
                    check(fs::status(prepared->launch.file).permissions() == fs::perms::owner_all);
                }
            }
        }
        check(fs::is_empty(playground->temp));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    playground = new Playground;
    std::atexit(remove_playground);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const unsigned char> bytes(data, size);
    check_classification(bytes);
    if (looks_like_zip(bytes)) {
        check_extraction(bytes);
    }
    check_preparation(bytes);
    return 0;
}
