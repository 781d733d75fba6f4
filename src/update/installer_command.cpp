/*
 * Turns an installer's path, the install mode and the program's arguments into an InstallerLaunch,
 * which carries them both as separate arguments and as one command line. Both builders take the
 * same path: pick the mode's switches, drop the executable's name, quote each remaining argument
 * for its receiver and join the parts with spaces. The two quoting rules are not interchangeable,
 * since a package's arguments sit inside a property value that is itself in double quotes.
 */
#include "update/installer_command.h"

#include <vector>

namespace nimbrel {
namespace {

// The separator depends on `out` holding text, so an empty first part would leave no trace. The
// quoting functions prevent that by turning an empty argument into quote marks.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) {
            out += ' ';
        }
        out += p;
    }
    return out;
}

// Paths as UTF-8 text on every platform (the Windows launch widens the parameters again).
std::string utf8(const std::filesystem::path& p) {
    auto text = p.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// subspan(1) is undefined on an empty span, hence the test. The result only views the caller's
// strings.
std::span<const std::string> handed_on(std::span<const std::string> program_args) {
    return program_args.empty() ? program_args : program_args.subspan(1);
}

} // namespace

std::string quote_setup_argument(std::string_view arg) {
    bool wrap = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (wrap) {
        out += '"';
    }
    // Backslashes are held back until the next character shows whether they precede a quote: a\"b
    // comes out as a\\\"b, while the one in C:\dir stays single.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    if (wrap) {
        out.append(backslashes * 2, '\\');
        out += '"';
    } else {
        out.append(backslashes, '\\');
    }
    return out;
}

std::string quote_package_argument(std::string_view arg) {
    if (arg.empty()) {
        return R"("""")";
    }
    if (arg.find_first_of(" \"") == std::string_view::npos) {
        return std::string(arg);
    }
    // Every double quote becomes four, in the name before "=" as well as in the wrapped part.
    auto doubled = [](std::string_view part) {
        std::string out;
        for (char c : part) {
            if (c == '"') {
                out += R"("""")";
            } else {
                out += c;
            }
        }
        return out;
    };
    auto wrap = [&](std::string_view part) { return R"("")" + doubled(part) + R"("")"; };
    // Here -name=a b becomes -name=""a b"", while a b without a leading dash becomes ""a b"".
    if (arg.starts_with('-')) {
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            return doubled(arg.substr(0, eq + 1)) + wrap(arg.substr(eq + 1));
        }
    }
    return wrap(arg);
}

InstallerLaunch setup_program_launch(const std::filesystem::path& setup, config::InstallMode mode,
                                     std::span<const std::string> program_args) {
    std::vector<std::string> fixed;
    switch (mode) {
    case config::InstallMode::BasicUi:
        fixed = {"/UPDATE", "/ARGS"};
        break;
    case config::InstallMode::Quiet:
        fixed = {"/S", "/UPDATE", "/R", "/ARGS"};
        break;
    case config::InstallMode::Passive:
        fixed = {"/P", "/UPDATE", "/R", "/ARGS"};
        break;
    }
    InstallerLaunch launch{.file = setup, .argv = fixed, .parameters = {}, .env = {}};
    // The fixed switches bypass quote_setup_argument, whose rule for "/" would wrap them in
    // quotes. "/ARGS" stays last, so what follows it is the program's own arguments.
    std::vector<std::string> quoted = fixed;
    for (const auto& arg : handed_on(program_args)) {
        launch.argv.push_back(arg);
        quoted.push_back(quote_setup_argument(arg));
    }
    launch.parameters = join(quoted);
    return launch;
}

InstallerLaunch installer_package_launch(const std::filesystem::path& package,
                                         config::InstallMode mode,
                                         std::span<const std::string> program_args,
                                         const std::optional<std::string>& system_root) {
    std::string msiexec = "msiexec.exe";
    if (system_root) {
        bool separated = system_root->ends_with('\\') || system_root->ends_with('/');
        msiexec = *system_root + (separated ? "" : "\\") + "System32\\msiexec.exe";
    }
    std::string mode_parameter;
    switch (mode) {
    case config::InstallMode::BasicUi:
        mode_parameter = "/qb+";
        break;
    case config::InstallMode::Quiet:
        mode_parameter = "/quiet";
        break;
    case config::InstallMode::Passive:
        mode_parameter = "/passive";
        break;
    }
    std::vector<std::string> quoted_args;
    for (const auto& arg : handed_on(program_args)) {
        quoted_args.push_back(quote_package_argument(arg));
    }
    // With nothing handed on, this is LAUNCHAPPARGS="" rather than a missing property.
    std::string launch_args = "LAUNCHAPPARGS=\"" + join(quoted_args) + "\"";
    std::string package_text = utf8(package);
    InstallerLaunch launch{
        .file = std::filesystem::path(std::u8string(msiexec.begin(), msiexec.end())),
        .argv = {"/i", package_text, mode_parameter, "/promptrestart", "AUTOLAUNCHAPP=True",
                 launch_args},
        .parameters = {},
        .env = {},
    };
    // Unlike `argv`, this text needs quotes around the package path; `launch_args` already carries
    // its own and is the same in both.
    launch.parameters = join({"/i", "\"" + package_text + "\"", mode_parameter, "/promptrestart",
                              "AUTOLAUNCHAPP=True", launch_args});
    return launch;
}

} // namespace nimbrel
