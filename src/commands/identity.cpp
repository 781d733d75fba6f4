/*
 * Gathers the names and identifiers that describe this machine, falling back from one source to
 * the next. The machine identifier falls back to the machine name, and the name to a fixed text,
 * so both return a value. The component list instead leaves out whatever is not usable.
 */
#include "commands/identity.h"

#include "base/utf8_text.h"
#include "platform/machine_sources.h"

#include <algorithm>
#include <cstdlib>

namespace nimbrel {
namespace {

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

std::string machine_name() {
    // The first variable that is set and valid UTF-8 wins; one with ill-formed bytes is passed
    // over, not repaired.
    for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
        if (auto value = environment_text(variable); value && utf8::is_valid(*value)) {
            return *value;
        }
    }
    if (auto name = platform_machine_name()) {
        return *name;
    }
    return "may-khong-ten";
}

std::string machine_guid() {
    if (auto guid = platform_machine_guid()) {
        return *guid;
    }
    return machine_name();
}

// Cleans before judging: " None " trims to "None" and is refused as a placeholder. "0" is refused
// only as the whole value, so "01" stays.
std::optional<std::string> usable_component_value(std::string_view raw) {
    std::string text = utf8::decode_lossy(raw);
    auto trimmed = utf8::trim_white_space(text);
    if (trimmed.empty() || trimmed == "0" || equals_ascii_case_insensitive(trimmed, "none") ||
        equals_ascii_case_insensitive(trimmed, "default string")) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

nlohmann::json machine_components() {
    // nlohmann::json keeps object keys in a std::map: ascending byte order.
    nlohmann::json components = nlohmann::json::object();
    auto put = [&](const char* key, std::string_view raw) {
        if (auto value = usable_component_value(raw)) {
            components[key] = *value;
        }
    };
    std::string guid = machine_guid();
    std::string name = machine_name();
    // Equality means the identifier is no more than the name, as after the fallback in
    // machine_guid, so it is not listed.
    if (guid != name) {
        put("guid", guid);
    }
    // Without platform values these three keys are absent, and the object may be empty.
    if (auto values = platform_component_values()) {
        put("o_dia", (*values)[0]);
        put("bo_mach", (*values)[1]);
        put("mac", (*values)[2]);
    }
    return components;
}

} // namespace nimbrel
