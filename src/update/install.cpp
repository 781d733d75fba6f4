#include "update/install.h"

#include "platform/diagnostic_log.h"
#include "platform/file_io.h"
#include "update/installer_command.h"
#include "update/installer_kind.h"
#include "update/zip_extract.h"

#include <array>
#include <cstdlib>
#include <fstream>

namespace nimbrel {
namespace {

std::expected<void, std::string> make_owner_only_program(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    if (ec) {
        return std::unexpected("the installer could not be made runnable: " + ec.message());
    }
    return {};
}

// The first bytes of a file, enough to recognise a setup program.
std::array<unsigned char, 4> head_of(const std::filesystem::path& path) {
    std::array<unsigned char, 4> head{};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    return head;
}

struct Found {
    std::filesystem::path file;
    InstallerKind kind = InstallerKind::SetupProgram;
};

// The installer inside an unpacked archive: among the files at its top, in archive order, the
// first ".exe" or ".msi" (Windows) or the first ELF or "#!" file (Linux).
std::optional<Found> find_installer(const std::filesystem::path& folder,
                                    const std::vector<std::filesystem::path>& files,
                                    InstallerTable table) {
    for (const auto& relative : files) {
        if (relative.has_parent_path()) {
            continue;
        }
        auto path = folder / relative;
        switch (table) {
        case InstallerTable::Windows:
            if (relative.extension() == ".exe") {
                return Found{path, InstallerKind::SetupProgram};
            }
            if (relative.extension() == ".msi") {
                return Found{path, InstallerKind::InstallerPackage};
            }
            break;
        case InstallerTable::Linux:
            if (is_linux_setup_program(head_of(path))) {
                return Found{path, InstallerKind::SetupProgram};
            }
            break;
        }
    }
    return std::nullopt;
}

} // namespace

std::expected<PreparedInstaller, std::string>
prepare_installer(std::span<const unsigned char> bytes, config::InstallMode mode,
                  std::span<const std::string> program_args, InstallerTable table,
                  const std::optional<std::string>& system_root,
                  const std::optional<std::filesystem::path>& log_file) {
    auto kind = classify_installer(bytes, table);
    if (!kind) {
        return std::unexpected("the download is no installer this program knows");
    }
    auto folder = TempFolder::create();
    if (!folder) {
        return std::unexpected(folder.error());
    }

    Found found;
    if (*kind == InstallerKind::Zip) {
        auto files = extract_zip(bytes, folder->path());
        if (!files) {
            return std::unexpected(files.error());
        }
        auto inside = find_installer(folder->path(), *files, table);
        if (!inside) {
            return std::unexpected("the ZIP archive holds no installer");
        }
        found = std::move(*inside);
    } else {
        std::string name = "nimbrel-setup";
        if (table == InstallerTable::Windows) {
            name += *kind == InstallerKind::SetupProgram ? ".exe" : ".msi";
        }
        found = Found{folder->path() / name, *kind};
        // Created new in the private folder, the user's alone and runnable from the start.
        if (auto written = write_new_program_file(found.file, bytes); !written) {
            return std::unexpected("the installer could not be written: " + written.error());
        }
    }
    if (*kind == InstallerKind::Zip && found.kind == InstallerKind::SetupProgram) {
        // Unpacked into the private folder by the archive reader, with the archive's mode.
        if (auto runnable = make_owner_only_program(found.file); !runnable) {
            return std::unexpected(runnable.error());
        }
    }

    InstallerLaunch launch =
        found.kind == InstallerKind::SetupProgram
            ? setup_program_launch(found.file, mode, program_args)
            : installer_package_launch(found.file, mode, program_args, system_root);
    if (table == InstallerTable::Linux) {
        // The setup program unpacks itself into the temporary folder: the one this folder is
        // in, where programs are known to run. Its archive's own checksum pass is skipped:
        // these bytes were just verified against the release's signature, and that pass reads
        // the whole file twice more (about a second of every update on a busy machine).
        launch.env = {{"TMPDIR", folder->path().parent_path().string()}, {"SETUP_NOCHECK", "1"}};
    }
    if (log_file) {
        // Both setup programs append their outcome to the program's log, only when told to.
        launch.env.emplace_back(kLogFileVariable, log_file->string());
    }
    return PreparedInstaller{.folder = std::move(*folder), .launch = std::move(launch)};
}

std::string install_update(std::span<const unsigned char> bytes, config::InstallMode mode,
                           const std::vector<std::string>& program_args, const Log& log) {
    std::optional<std::string> system_root;
    if (const char* root = std::getenv("SYSTEMROOT")) {
        system_root = root;
    }
    auto prepared = prepare_installer(bytes, mode, program_args, update_platform().installers,
                                      system_root, log.path());
    if (!prepared) {
        return prepared.error();
    }
    std::string failure = start_installer_and_exit(prepared->launch);
    return failure.empty() ? "the installer could not be started" : failure;
}

} // namespace nimbrel
