#include "platform/identity_parse.h"

#include "base/utf8_text.h"

namespace nimbrel {

std::vector<std::string> output_lines(std::string_view bytes) {
    // Decoding first is safe: a line feed byte never occurs inside a multi-byte sequence.
    std::string text = utf8::decode_lossy(bytes);
    std::vector<std::string> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto feed = rest.find('\n');
        if (feed == std::string_view::npos) {
            lines.emplace_back(rest);
            break;
        }
        auto line = rest.substr(0, feed);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        rest.remove_prefix(feed + 1);
    }
    return lines;
}

std::optional<std::string> machine_guid_from_reg(std::string_view reg_output) {
    for (const auto& line : output_lines(reg_output)) {
        if (line.find("MachineGuid") == std::string::npos) {
            continue;
        }
        // The value line reads "name  type  data": the data is the last piece.
        auto pieces = utf8::split_white_space(line);
        return std::string(pieces.back());
    }
    return std::nullopt;
}

std::array<std::string, 3> component_lines(std::string_view powershell_output) {
    auto lines = output_lines(powershell_output);
    std::array<std::string, 3> values;
    for (std::size_t i = 0; i < values.size() && i < lines.size(); ++i) {
        values[i] = std::move(lines[i]);
    }
    return values;
}

} // namespace nimbrel
