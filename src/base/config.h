// The embedded configuration: every value the program is configured with, compiled in and
// read-only. Deployment values come from the build settings (config_values.h).
#pragma once

#include "base/config_values.h"

#include <array>
#include <string_view>

namespace nimbrel::config {

// Identity and package information.
inline constexpr std::string_view kProductName = "Nimbrel";
inline constexpr std::string_view kVersion = NIMBREL_CFG_VERSION;
inline constexpr std::string_view kAppIdentifier = NIMBREL_CFG_APP_IDENTIFIER;
// Mirrors of the deployed configuration's package fields; nothing in the program reads them.
inline constexpr std::string_view kPackageName = "zr-zedodize";
inline constexpr std::string_view kAuthors = "zr";
inline constexpr std::string_view kDescription = "Quan ly profile trinh duyet";

// Whether the diagnostic log is written when the user's environment does not say (NIMBREL_LOG).
inline constexpr bool kLogByDefault = NIMBREL_CFG_LOG;

// The HTTPS origin of the service's web application, without a trailing "/".
inline constexpr std::string_view kServiceOrigin = NIMBREL_CFG_SERVICE_ORIGIN;

// The one window of the configuration.
struct WindowDefinition {
    std::string_view label;
    std::string_view path; // loaded on the service origin
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool centred;
    bool resizable;
    bool maximizable;
    bool minimizable;
    // Mirrors of the deployed configuration: every window is made closable, visible,
    // decorated and focused, which is what they say; nothing reads them.
    bool closable;
    bool visible;
    bool decorated;
    bool focused;
};

inline constexpr WindowDefinition kMainWindow{
    .label = "main",
    .path = "/",
    .title = kProductName,
    .width = 1280,
    .height = 820,
    .min_width = 900,
    .min_height = 600,
    .centred = true,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .visible = true,
    .decorated = true,
    .focused = true,
};

// Built-in pages, compiled in from giao-dien/ and served under the shell's own scheme. Mirrors
// of the deployed configuration: the build takes the pages from pages.gresource.xml.
inline constexpr std::string_view kPageFolder = "../giao-dien";
inline constexpr std::array<std::string_view, 2> kBuiltinPages = {"/index.html", "/cap-nhat.html"};

// Update client settings.
inline constexpr std::string_view kUpdateEndpointPath =
    "/update/{{target}}/{{arch}}/{{current_version}}";
inline constexpr std::string_view kUpdatePubkey = NIMBREL_CFG_UPDATE_PUBKEY;

enum class InstallMode { BasicUi, Quiet, Passive };
inline constexpr InstallMode kInstallMode = InstallMode::Quiet;

// Deep-link facility: registered for this scheme; the program never acts on a link.
inline constexpr std::array<std::string_view, 1> kDeepLinkSchemes = {"nimbrel"};

// Bundle settings: mirrors of the deployed configuration, which concern the setup program
// (packaging/make-setup); nothing in the program reads them.
inline constexpr std::string_view kIconPath = "icons/icon.ico";
inline constexpr std::array<std::string_view, 1> kExternalBinaries = {"binaries/node"};

// Runner files beside the executable.
inline constexpr std::string_view kRunnerScript = "may-chay/src/index.js";

// Command permissions: each identifier covers exactly one command.
struct CommandPermission {
    std::string_view command;
    std::string_view allow;
    std::string_view deny;
};

inline constexpr std::array<CommandPermission, 7> kCommandPermissions = {{
    {"cap_nhat_xem", "allow-cap-nhat-xem", "deny-cap-nhat-xem"},
    {"dau_may", "allow-dau-may", "deny-dau-may"},
    {"khoi_dong_lai", "allow-khoi-dong-lai", "deny-khoi-dong-lai"},
    {"luu_may", "allow-luu-may", "deny-luu-may"},
    {"may_chay_song", "allow-may-chay-song", "deny-may-chay-song"},
    {"ten_may", "allow-ten-may", "deny-ten-may"},
    {"xem_may", "allow-xem-may", "deny-xem-may"},
}};

// The one capability: window "main", built-in pages and every page of the service origin.
struct Capability {
    std::string_view identifier;
    std::array<std::string_view, 1> windows;
    std::string_view remote_origin; // origin alone: matches any path, query and fragment
    bool builtin_pages;
    std::array<std::string_view, 7> granted_commands;  // allow- identifiers
    std::array<std::string_view, 9> granted_core_sets; // "<facility>:default"
};

inline constexpr Capability kServiceCapability{
    .identifier = "service-origin",
    .windows = {"main"},
    .remote_origin = kServiceOrigin,
    .builtin_pages = true,
    .granted_commands = {"allow-cap-nhat-xem", "allow-dau-may", "allow-khoi-dong-lai",
                         "allow-luu-may", "allow-may-chay-song", "allow-ten-may", "allow-xem-may"},
    .granted_core_sets = {"app:default", "event:default", "image:default", "menu:default",
                          "path:default", "resources:default", "tray:default", "webview:default",
                          "window:default"},
};

} // namespace nimbrel::config
