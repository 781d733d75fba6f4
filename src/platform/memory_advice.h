// Hints to the operating system about how the program will use a block of memory.
#pragma once

#include <cstddef>

namespace nimbrel {

// `data` .. `data + size` is about to be filled front to back with a large body (hundreds of
// megabytes). Where the system can back it with large pages it is asked to: first touches of
// small pages are most of what filling such a buffer costs. A hint only: nothing changes when
// the system declines.
void advise_large_buffer(void* data, std::size_t size) noexcept;

// Backs the whole pages inside `data` .. `data + size` with memory now, ready to be written,
// without changing any byte of them: what the first write to each page would otherwise do.
// Safe while another thread writes to the same pages. False when the system cannot do it
// (an old kernel, another platform); the pages are then backed on first touch as usual.
bool populate_for_writing(void* data, std::size_t size) noexcept;

} // namespace nimbrel
