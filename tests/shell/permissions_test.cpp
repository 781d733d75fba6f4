/*
 * Checks who may run which command. Origin text is parsed into scheme, host and port, and a table
 * built from the service's origin and the built-in pages' origin then admits or refuses a command
 * for a calling window and origin. A refusal carries a message that names its cause, and the tests
 * compare it word for word. The last test runs the whole list of operations through the table, so
 * the two must change together.
 */
#include "base/config.h"
#include "shell/operations.h"
#include "shell/permissions.h"

#include <gtest/gtest.h>
#include <map>

namespace nimbrel {
namespace {

TEST(Origin, parses_origins_as_engines_and_the_configuration_write_them) {
    struct Case {
        const char* text;
        std::optional<Origin> origin;
    } cases[] = {
        {"https://nimbrel.example", Origin{"https", "nimbrel.example", 443}},
        {"https://nimbrel.example/", Origin{"https", "nimbrel.example", 443}},
        {"HTTPS://Nimbrel.Example:443", Origin{"https", "nimbrel.example", 443}},
        {"https://localhost:8443", Origin{"https", "localhost", 8443}},
        {"http://localhost", Origin{"http", "localhost", 80}},
        {"https://[::1]:8443", Origin{"https", "[::1]", 8443}},
        {"nimbrel-app://localhost", Origin{"nimbrel-app", "localhost", -1}},
        {"null", std::nullopt},
        {"", std::nullopt},
        {"https://", std::nullopt},
        {"https://host/path", std::nullopt},
        {"https://host?q", std::nullopt},
        {"https://user@host", std::nullopt},
        {"https://host:0", std::nullopt},
        {"https://host:65536", std::nullopt},
        {"https://host:84x3", std::nullopt},
        {"https://host:", std::nullopt},
        {"1https://host", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_origin(c.text), c.origin) << c.text;
    }
}

// Each refused row has just one thing wrong, the window, the origin or the command, so its message
// can have only one cause. Window and command names must match in letter case, while the host in
// an origin need not. Another port or scheme makes another origin. Belonging to a granted facility
// is not enough either: `plugin:window|set_size` is refused while `plugin:window|start_dragging`
// is admitted.
TEST(PermissionTable, admits_window_main_from_the_service_origin_or_builtin_pages_only) {
    const PermissionTable table("https://localhost:8443", "nimbrel-app://localhost");
    struct Case {
        const char* window;
        const char* origin;
        const char* command;
        const char* refusal; // nullptr: admitted
    } cases[] = {
        {"main", "https://localhost:8443", "xem_may", nullptr},
        {"main", "nimbrel-app://localhost", "luu_may", nullptr},
        {"main", "https://LOCALHOST:8443", "ten_may", nullptr},
        {"main", "https://localhost:8443", "plugin:app|version", nullptr},
        {"main", "https://localhost:8443", "plugin:event|emit_to", nullptr},
        {"main", "https://localhost:8443", "plugin:window|start_dragging", nullptr},
        {"main", "https://localhost:8443", "plugin:tray|new", nullptr},
        {"cap-nhat", "nimbrel-app://localhost", "xem_may",
         "command `xem_may` not allowed from window `cap-nhat`"},
        {"", "https://localhost:8443", "xem_may", "command `xem_may` not allowed from window ``"},
        {"Main", "https://localhost:8443", "xem_may",
         "command `xem_may` not allowed from window `Main`"},
        {"main", "https://localhost:8444", "xem_may",
         "command `xem_may` not allowed from origin `https://localhost:8444`"},
        {"main", "http://localhost:8443", "xem_may",
         "command `xem_may` not allowed from origin `http://localhost:8443`"},
        {"main", "https://evil.example", "xem_may",
         "command `xem_may` not allowed from origin `https://evil.example`"},
        {"main", "nimbrel-app://other", "xem_may",
         "command `xem_may` not allowed from origin `nimbrel-app://other`"},
        {"main", "null", "xem_may",
         "command `xem_may` not allowed from a page without an origin of its own"},
        {"main", "", "xem_may",
         "command `xem_may` not allowed from a page without an origin of its own"},
        {"main", "https://localhost:8443", "Xem_may",
         "command `Xem_may` not allowed: no permission grants it"},
        {"main", "https://localhost:8443", "dau_may_thanh_phan",
         "command `dau_may_thanh_phan` not allowed: no permission grants it"},
        {"main", "https://localhost:8443", "plugin:shell|open",
         "command `plugin:shell|open` not allowed: no permission grants it"},
        {"main", "https://localhost:8443", "plugin:updater|download_and_install",
         "command `plugin:updater|download_and_install` not allowed: no permission grants it"},
        {"main", "https://localhost:8443", "plugin:deep-link|register",
         "command `plugin:deep-link|register` not allowed: no permission grants it"},
        {"main", "https://localhost:8443", "plugin:window|set_size",
         "command `plugin:window|set_size` not allowed: no permission grants it"},
        {"main", "https://localhost:8443", "plugin:window",
         "command `plugin:window` not allowed: no permission grants it"},
    };
    for (const auto& c : cases) {
        const auto admitted = table.admit({.window = c.window, .origin = c.origin}, c.command);
        if (c.refusal == nullptr) {
            // The streamed text is evaluated only when the check fails, so error() is not read
            // from an admitted call.
            EXPECT_TRUE(admitted) << c.window << " " << c.origin << " " << c.command << ": "
                                  << admitted.error();
        } else {
            // Stops here if the call was admitted, because the next line needs an error to read.
            ASSERT_FALSE(admitted) << c.window << " " << c.origin << " " << c.command;
            EXPECT_EQ(admitted.error(), c.refusal);
        }
    }
}

// Ties the table to the configuration: a command listed there but unknown to the table would fail
// here by name. The origin also comes from the configuration, so the test follows a change of the
// service's address.
TEST(PermissionTable, admits_every_command_a_configured_allow_identifier_names) {
    const PermissionTable table(config::kServiceOrigin, "nimbrel-app://localhost");
    for (const auto& permission : config::kCommandPermissions) {
        EXPECT_TRUE(
            table.admit({.window = "main", .origin = config::kServiceOrigin}, permission.command))
            << permission.command;
    }
}

// Walks the complete operation list and compares each admission with the facility's entry in the
// map. A listed operation is not admitted just for being known: those of `shell`, `updater` and
// `deep-link` must be refused from both origins.
TEST(PermissionTable, grants_the_nine_core_facilities_every_listed_operation_and_nothing_else) {
    const PermissionTable table("https://localhost:8443", "nimbrel-app://localhost");
    // By facility: whether the service's pages may use its operations.
    const std::map<std::string_view, bool> granted = {
        {"app", true},    {"event", true},     {"image", true},    {"menu", true},
        {"path", true},   {"resources", true}, {"tray", true},     {"webview", true},
        {"window", true}, {"shell", false},    {"updater", false}, {"deep-link", false},
    };
    std::map<std::string_view, int> listed;
    for (std::size_t i = 0; i < kOperations.size(); ++i) {
        // Relies on the enum values running from 0 in the order of `kOperations`.
        const auto operation = static_cast<Operation>(i);
        const std::string command = command_name(operation);
        // The name must lead back to the same operation. Two operations sharing one name would
        // fail here, since only one of them could be found.
        ASSERT_EQ(find_operation(command), operation) << command;
        const auto facility = entry(operation).facility;
        // An operation with a facility missing from the map stops the test, so a new facility
        // needs a decision here. It also keeps the at() calls below from throwing.
        ASSERT_TRUE(granted.contains(facility)) << command;
        ++listed[facility];
        for (const char* origin : {"https://localhost:8443", "nimbrel-app://localhost"}) {
            const auto admitted = table.admit({.window = "main", .origin = origin}, command);
            EXPECT_EQ(admitted.has_value(), granted.at(facility)) << command << " from " << origin;
            if (!granted.at(facility)) {
                EXPECT_EQ(admitted.error(),
                          "command `" + command + "` not allowed: no permission grants it");
            }
            // No window but main, whatever the operation.
            EXPECT_FALSE(table.admit({.window = "cap-nhat", .origin = origin}, command));
        }
    }
    // Every counted facility is known to be in the map, so equal sizes mean that each one in the
    // map has at least one listed operation.
    EXPECT_EQ(listed.size(), granted.size());
    // Names near the listed ones are no operation.
    for (const char* command :
         {"plugin:window|Title", "plugin:window|title ", "plugin:Window|title", "plugin:|title",
          "plugin:window|", "plugin:window|close", "plugin:windowtitle", "window|title",
          "plugin:path|join|x", "plugin:deep_link|get_current"}) {
        // Lookup takes no near match: not another letter case, a trailing space, an empty facility
        // or name, a missing prefix or bar, a second bar, or an underscore in place of a hyphen.
        // The table must refuse the same names, even from the window and origin that are otherwise
        // admitted.
        EXPECT_EQ(find_operation(command), std::nullopt) << command;
        EXPECT_FALSE(table.admit({.window = "main", .origin = "https://localhost:8443"}, command))
            << command;
    }
}

} // namespace
} // namespace nimbrel
