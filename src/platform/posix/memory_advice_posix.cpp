#include "platform/memory_advice.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace nimbrel {

void advise_large_buffer(void* data, std::size_t size) noexcept {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || data == nullptr) {
        return;
    }
    // Only whole pages inside the block: the pages at its ends may hold other allocations.
    const auto step = static_cast<std::uintptr_t>(page);
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + step - 1) / step * step;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / step * step;
    if (end > begin) {
        // Transparent huge pages run in "madvise" mode on most distributions: they must be asked
        // for. Refusal (an old kernel, THP off) leaves small pages, which are correct too.
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

} // namespace nimbrel
