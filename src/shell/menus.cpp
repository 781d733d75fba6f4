/*
 * Reads shortcut text into an Accelerator, writes one back as a menu label, rewrites mnemonic
 * markers and puts entry kinds into words. Parsing peels modifiers off the front until no
 * separating "+" is left, then takes what remains as a single character, a function key or a named
 * key. The label is built from the stored flags and key, so its spelling and order can differ from
 * the page's: "option+control+s" is shown as "Ctrl+Alt+S".
 */
#include "shell/menus.h"

#include "base/utf8_text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace nimbrel {
namespace {

using utf8::ascii_lower;

// Named keys, by the name pages write (in lower case) and the name kept.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kNamedKeys = {{
    {"enter", "Enter"},
    {"return", "Enter"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"space", "Space"},
    {"tab", "Tab"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"plus", "+"},
    {"minus", "-"},
}};

} // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    const auto refused = [&] {
        return std::unexpected("`" + std::string(text) + "` is not a key combination");
    };
    Accelerator out;
    std::string_view rest = text;
    while (true) {
        // Searching from index 1 lets a key that is itself "+" survive: "Ctrl++" gives the
        // modifier "ctrl" and leaves "+". "Ctrl+" leaves an empty key, which no branch below
        // accepts.
        const auto plus = rest.find('+', 1); // "+" alone, or last, is the key
        if (plus == std::string_view::npos) {
            break;
        }
        const std::string modifier = ascii_lower(rest.substr(0, plus));
        rest.remove_prefix(plus + 1);
        bool* flag = nullptr;
        if (modifier == "ctrl" || modifier == "control" || modifier == "cmdorctrl" ||
            modifier == "commandorcontrol") {
            flag = &out.control;
        } else if (modifier == "shift") {
            flag = &out.shift;
        } else if (modifier == "alt" || modifier == "option") {
            flag = &out.alt;
        } else if (modifier == "super" || modifier == "cmd" || modifier == "command" ||
                   modifier == "meta") {
            flag = &out.super;
        }
        // A repeated modifier is refused like an unknown one, even under another spelling:
        // "Ctrl+Control+S" finds the control flag already set.
        if (flag == nullptr || *flag) {
            return refused();
        }
        *flag = true;
    }
    const std::string key = ascii_lower(rest);
    if (key.size() == 1 && std::isgraph(static_cast<unsigned char>(key[0]))) {
        out.key = key;
    } else if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f' &&
               std::all_of(key.begin() + 1, key.end(), [](char c) { return std::isdigit(c); }) &&
               std::stoi(key.substr(1)) >= 1 && std::stoi(key.substr(1)) <= 24) {
        // The size and digit tests leave one or two digits, so std::stoi has a number to read and
        // cannot overflow; they must stay ahead of it. "f12" becomes "F12", while "f25" falls
        // through to the named keys and is refused.
        out.key = "F" + key.substr(1);
    } else if (const auto named = std::ranges::find(
                   kNamedKeys, key, &std::pair<std::string_view, std::string_view>::first);
               named != kNamedKeys.end()) {
        // The word "plus" and a literal "+" are stored as the same key, so "Ctrl+Plus" equals
        // "Ctrl++".
        out.key = std::string(named->second);
    } else {
        return refused();
    }
    return out;
}

std::string accelerator_label(const Accelerator& accelerator) {
    std::string out;
    for (const auto& [on, name] :
         {std::pair{accelerator.control, "Ctrl+"}, std::pair{accelerator.shift, "Shift+"},
          std::pair{accelerator.alt, "Alt+"}, std::pair{accelerator.super, "Win+"}}) {
        if (on) {
            out += name;
        }
    }
    // Letters as printed on the keys.
    if (accelerator.key.size() == 1) {
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(accelerator.key[0])));
    } else {
        out += accelerator.key;
    }
    return out;
}

std::string mnemonic_text(std::string_view text, char marker) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An underscore at the very end has nothing to mark and is copied as it is. With "&" as
        // the marker, "A__B & _C" becomes "A_B && &C".
        if (text[i] == '_' && i + 1 < text.size()) {
            ++i;
            if (text[i] != '_') {
                out += marker;
            }
            out += text[i];
        } else if (text[i] == marker) {
            out += marker;
            out += marker;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string_view MenuEntry::kind() const {
    switch (m_kind) {
    case MenuEntryKind::Item:
        return "a menu item";
    case MenuEntryKind::Check:
        return "a check menu item";
    case MenuEntryKind::Separator:
        return "a menu separator";
    case MenuEntryKind::Submenu:
        return "a submenu";
    }
    // Reached by a value that is none of the four enumerators.
    return "a menu entry";
}

} // namespace nimbrel
