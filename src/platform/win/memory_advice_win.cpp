#include "platform/memory_advice.h"

namespace nimbrel {

// Large pages on Windows need a privilege that ordinary users lack and memory reserved for
// them up front; a heap block cannot be moved onto them afterwards.
void advise_large_buffer(void*, std::size_t) noexcept {
}

// Nothing populates committed pages ahead of use short of touching them, which would race with
// the writer.
bool populate_for_writing(void*, std::size_t) noexcept {
    return false;
}

} // namespace nimbrel
