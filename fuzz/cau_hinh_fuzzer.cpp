// The configuration file's strict reading, on any bytes; and the written form, for any texts.
#include "base/utf8_text.h"
#include "runner/cau_hinh.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Whatever reads as a record is written back as the same record.
    if (auto record = nimbrel::parse_machine_config(bytes)) {
        auto again = nimbrel::parse_machine_config(nimbrel::format_machine_config(*record));
        if (!again || *again != *record) {
            __builtin_trap();
        }
    }

    // Any three UTF-8 texts survive the write and the load: split the input in three.
    if (nimbrel::utf8::is_valid(bytes)) {
        std::size_t a = bytes.find('\x01');
        std::size_t b = a == std::string_view::npos ? a : bytes.find('\x01', a + 1);
        nimbrel::CauHinh record{
            std::string(bytes.substr(0, a)),
            a == std::string_view::npos ? std::string()
                                        : std::string(bytes.substr(a + 1, b - a - 1)),
            b == std::string_view::npos ? std::string() : std::string(bytes.substr(b + 1))};
        auto again = nimbrel::parse_machine_config(nimbrel::format_machine_config(record));
        if (!again || *again != record) {
            __builtin_trap();
        }
    }
    return 0;
}
