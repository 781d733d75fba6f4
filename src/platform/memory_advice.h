// Hints to the operating system about how the program will use a block of memory.
#pragma once

#include <cstddef>

namespace nimbrel {

// `data` .. `data + size` is about to be filled front to back with a large body (hundreds of
// megabytes). Where the system can back it with large pages it is asked to: first touches of
// small pages are most of what filling such a buffer costs. A hint only: nothing changes when
// the system declines.
void advise_large_buffer(void* data, std::size_t size) noexcept;

} // namespace nimbrel
