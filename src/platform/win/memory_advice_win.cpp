#include "platform/memory_advice.h"

namespace nimbrel {

// Large pages on Windows need a privilege that ordinary users lack and memory reserved for
// them up front; a heap block cannot be moved onto them afterwards.
void advise_large_buffer(void*, std::size_t) noexcept {
}

} // namespace nimbrel
