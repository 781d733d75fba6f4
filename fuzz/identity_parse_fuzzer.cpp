// The readers of the identity tools' output (reg, powershell) on any bytes: lines are valid
// UTF-8 without line feeds and put back together give the decoded text; the machine GUID is
// the last piece of the first line naming it; the components are the first three lines.
#include "base/utf8_text.h"
#include "platform/identity_parse.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The text with every CR LF pair written as a lone LF.
std::string crlf_as_lf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string decoded = nimbrel::utf8::decode_lossy(bytes);
    check(nimbrel::utf8::is_valid(decoded));

    auto lines = nimbrel::output_lines(bytes);
    std::string joined;
    for (const auto& line : lines) {
        check(nimbrel::utf8::is_valid(line));
        check(line.find('\n') == std::string::npos);
        joined += line;
        joined += '\n';
    }
    if (!decoded.empty() && !decoded.ends_with('\n')) {
        joined.pop_back(); // the last line had no line feed
    }
    check(joined == crlf_as_lf(decoded));

    auto guid = nimbrel::machine_guid_from_reg(bytes);
    const std::string* named = nullptr;
    for (const auto& line : lines) {
        if (line.find("MachineGuid") != std::string::npos) {
            named = &line;
            break;
        }
    }
    check(guid.has_value() == (named != nullptr));
    if (guid) {
        auto pieces = nimbrel::utf8::split_white_space(*guid);
        check(pieces.size() == 1 && pieces[0] == *guid);
        auto line_pieces = nimbrel::utf8::split_white_space(*named);
        check(!line_pieces.empty() && line_pieces.back() == *guid);
    }

    auto components = nimbrel::component_lines(bytes);
    for (std::size_t i = 0; i < components.size(); ++i) {
        check(components[i] == (i < lines.size() ? lines[i] : std::string()));
    }
    return 0;
}
