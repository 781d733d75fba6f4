/*
 * Checks how the machine's name, GUID and components are chosen and filtered, on whatever machine
 * runs the tests. Environment variables are set through a guard that puts the old values back.
 * What only the platform knows is read from the platform functions first, and the expected result
 * is worked out from it, so some checks depend on what the machine offers.
 */
#include "commands/identity.h"
#include "platform/machine_sources.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace nimbrel;

namespace {

// Sets or unsets an environment variable for the life of the guard (tests run single-threaded).
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            // Copied into a string, since the text getenv points to may change once the variable
            // is set.
            m_old = old;
        }
        set(value);
    }
    // An empty m_old means that the variable was not set before, so it is removed again, not left
    // as an empty text.
    ~EnvGuard() { set(m_old); }
    // A copy would restore the old value a second time, perhaps over a newer one.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(m_name, value->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace

// The value is trimmed first and then compared as a whole: " 0 " is dropped, while "00" and
// "none1" stay. Inner spaces count, so "default  string" with two spaces is kept.
TEST(ValueFilter, keeps_trimmed_values_and_drops_placeholders) {
    struct Case {
        const char* raw;
        std::optional<std::string> kept;
    } cases[] = {
        {"  WD-123456  ", "WD-123456"},
        {"\tABC\r", "ABC"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0", std::nullopt},
        {" 0 ", std::nullopt},
        {"00", "00"},
        {"none", std::nullopt},
        {"NoNe", std::nullopt},
        {" NONE\n", std::nullopt},
        {"none1", "none1"},
        {"Default String", std::nullopt},
        {"DEFAULT STRING", std::nullopt},
        {"default  string", "default  string"},
        {"default string.", "default string."},
        {"\xC2\xA0"
         "serial\xE3\x80\x80",
         "serial"},
        {"N\xC3\x94NE", "N\xC3\x94NE"}, // only ASCII letters fold
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usable_component_value(c.raw), c.kept) << c.raw;
    }
}

TEST(MachineName, prefers_computername_then_hostname_then_the_platform_name) {
    // The fixed name is expected only on a machine whose platform gives none.
    auto platform = platform_machine_name().value_or("may-khong-ten");
    struct Case {
        std::optional<std::string> computername;
        std::optional<std::string> hostname;
        std::string name;
    } cases[] = {
        {"PC-01", "host-a", "PC-01"},
        {std::nullopt, "host-a", "host-a"},
        {"", "host-a", ""},                         // set but empty: returned as it is
        {"  spaced  ", std::nullopt, "  spaced  "}, // not trimmed
        {"bad\xFF", "host-a", "host-a"},            // not valid UTF-8: skipped
        {"bad\xFF", "bad\xFE", platform},
        {std::nullopt, std::nullopt, platform},
    };
    for (const auto& c : cases) {
        // The guards end with each round, so no case sees the variables of the one before.
        EnvGuard computername("COMPUTERNAME", c.computername);
        EnvGuard hostname("HOSTNAME", c.hostname);
        EXPECT_EQ(machine_name(), c.name);
    }
}

TEST(MachineGuid, falls_back_to_the_machine_name_only_when_the_platform_has_none) {
    // A known name makes the expected fallback exact when the platform has no GUID.
    EnvGuard computername("COMPUTERNAME", "PC-TEST");
    auto platform = platform_machine_guid();
    EXPECT_EQ(machine_guid(), platform.value_or("PC-TEST"));
}

TEST(MachineComponents, holds_only_filtered_values_in_ascending_key_order) {
    EnvGuard computername("COMPUTERNAME", "PC-TEST");
    auto components = machine_components();
    ASSERT_TRUE(components.is_object());
    std::string previous;
    for (const auto& [key, value] : components.items()) {
        // The first round passes because an empty text sorts before any key that is not empty.
        EXPECT_LT(previous, key);
        previous = key;
        EXPECT_TRUE(key == "bo_mach" || key == "guid" || key == "mac" || key == "o_dia") << key;
        ASSERT_TRUE(value.is_string());
        // Filtering a second time must change nothing, which shows that the stored value is
        // already trimmed and is no placeholder.
        EXPECT_EQ(usable_component_value(value.get<std::string>()), value.get<std::string>());
    }
    auto guid = platform_machine_guid();
    // Without a usable platform GUID there is no fixed value to expect, so the check is left out.
    if (guid && usable_component_value(*guid)) {
        EXPECT_EQ(components.value("guid", ""), *usable_component_value(*guid));
    }
}

TEST(MachineComponents, leave_out_the_guid_when_it_is_the_machine_name) {
    auto guid = platform_machine_guid();
    if (!guid) {
        GTEST_SKIP() << "this machine has no machine-id";
    }
    // Setting the name to the platform's own GUID makes the two equal, the same state as when the
    // GUID falls back to the name.
    EnvGuard computername("COMPUTERNAME", *guid);
    EXPECT_FALSE(machine_components().contains("guid"));
}
