#include "platform/memory_advice.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace nimbrel {
namespace {

struct PageRange {
    void* begin = nullptr;
    std::size_t size = 0;
};

// Only whole pages inside the block: the pages at its ends may hold other allocations.
PageRange whole_pages(void* data, std::size_t size) noexcept {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || data == nullptr) {
        return {};
    }
    const auto step = static_cast<std::uintptr_t>(page);
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + step - 1) / step * step;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / step * step;
    if (end <= begin) {
        return {};
    }
    return {.begin = reinterpret_cast<void*>(begin), .size = end - begin};
}

} // namespace

void advise_large_buffer(void* data, std::size_t size) noexcept {
    if (auto pages = whole_pages(data, size); pages.size != 0) {
        // Transparent huge pages run in "madvise" mode on most distributions: they must be asked
        // for. Refusal (an old kernel, THP off) leaves small pages, which are correct too.
        (void)::madvise(pages.begin, pages.size, MADV_HUGEPAGE);
    }
}

bool populate_for_writing(void* data, std::size_t size) noexcept {
    auto pages = whole_pages(data, size);
    if (pages.size == 0) {
        return true;
    }
    // Linux 5.14 and later: faults the pages in as a write would, leaving present pages and
    // their contents alone.
    return ::madvise(pages.begin, pages.size, MADV_POPULATE_WRITE) == 0;
}

} // namespace nimbrel
