// The environment block handed to CreateProcessW.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>

namespace nimbrel {

// The entries of `current` (a block: "name=value" strings, each ended by a NUL, the block by a
// second NUL) plus `added`, which replace current entries of the same name compared without
// regard to case, as Windows compares names; a name added twice keeps its last value. Sorted by
// name without regard to case in ordinal order, as CreateProcessW expects, and ended by the
// double NUL. nullopt when an added name is empty or holds "=" or a NUL, or a value holds a NUL:
// those would split the block and plant variables of their own.
std::optional<std::wstring>
build_environment_block(const wchar_t* current,
                        std::span<const std::pair<std::wstring, std::wstring>> added);

} // namespace nimbrel
