// Owner of a kernel HANDLE. Adopts the handle it is given. Both null and INVALID_HANDLE_VALUE
// mean "no handle": the Windows functions differ in which one they return.
#pragma once

#include "base/owned.h"
#include "platform/win/windows_api.h"

namespace nimbrel {

struct KernelHandle {
    using Value = HANDLE;
    static constexpr HANDLE kNone = nullptr;
    static bool held(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void give_back(HANDLE handle) { ::CloseHandle(handle); }
};

using UniqueHandle = Owned<KernelHandle>;

} // namespace nimbrel
