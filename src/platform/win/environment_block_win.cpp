/*
 * Merges the added variables into the current block in passes: current entries that no addition
 * replaces are copied, additions follow unless a later one has the same name, and the sorted
 * result is joined with NULs. The added pairs are checked first, so a refused one yields no block.
 */
#include "platform/win/environment_block.h"
#include "platform/win/windows_api.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace nimbrel {
namespace {

// The name part of an entry. Names of the hidden per-drive entries ("=C:=C:\dir") begin with "=".
std::wstring_view entry_name(std::wstring_view entry) {
    // The search starts at index 1, so "=C:=C:\dir" gives the name "=C:" and not an empty one; an
    // entry without a further "=" is all name.
    auto eq = entry.find(L'=', 1);
    return entry.substr(0, eq);
}

int compare_names(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return compare_names(a, b) == CSTR_EQUAL;
}

} // namespace

std::optional<std::wstring>
build_environment_block(const wchar_t* current,
                        std::span<const std::pair<std::wstring, std::wstring>> added) {
    for (const auto& [name, value] : added) {
        if (name.empty() ||
            name.find_first_of(std::wstring_view(L"=\0", 2)) != std::wstring::npos ||
            value.find(L'\0') != std::wstring::npos) {
            return std::nullopt;
        }
    }
    std::vector<std::wstring> entries;
    // A null block counts as empty, and each step skips an entry and its NUL until it meets the
    // block's closing one.
    for (const wchar_t* p = current; p && *p; p += std::wcslen(p) + 1) {
        std::wstring_view entry(p);
        auto name = entry_name(entry);
        bool replaced = std::any_of(added.begin(), added.end(),
                                    [&](const auto& pair) { return same_name(pair.first, name); });
        if (!replaced) {
            entries.emplace_back(entry);
        }
    }
    for (auto it = added.begin(); it != added.end(); ++it) {
        // With A=1 and then a=2 added, the first finds the later one and is dropped, leaving a=2.
        bool added_again = std::any_of(std::next(it), added.end(), [&](const auto& later) {
            return same_name(later.first, it->first);
        });
        if (!added_again) {
            entries.push_back(it->first + L"=" + it->second);
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return compare_names(entry_name(a), entry_name(b)) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    if (entries.empty()) {
        block += L'\0'; // an empty block is still two NULs
    }
    return block;
}

} // namespace nimbrel
