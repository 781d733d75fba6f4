// The permission table: who may call which command. Every command, the program's and the
// shell's own facility operations ("plugin:<facility>|<operation>"), is checked here before
// anything runs.
#pragma once

#include "shell/origin.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// What the engine knows of the calling frame. Nothing here comes from the page's own words.
struct Caller {
    std::string_view window; // label of the window whose web view made the call
    std::string_view origin; // the calling frame's origin as the engine serialised it; "null"
                             // or empty for an opaque origin
    // The calling document, as the backend names it: what its event listeners are kept by, so
    // that they reach that document alone. Empty where no call can listen.
    std::string_view document = {};
};

class PermissionTable {
public:
    // The configured capability, for pages of `service_origin` and of `builtin_origin` (the
    // origin under which the shell serves its built-in pages).
    PermissionTable(std::string_view service_origin, std::string_view builtin_origin);

    // Admitted, or the refusal's text. Refuses a caller outside the capability (another window,
    // another origin, an opaque origin) whatever the command, then a command that no granted
    // permission covers.
    [[nodiscard]] std::expected<void, std::string> admit(const Caller& caller,
                                                         std::string_view command) const;

private:
    std::optional<Origin> m_service;
    std::optional<Origin> m_builtin;
};

} // namespace nimbrel
