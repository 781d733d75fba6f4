// Owner of one reference to a COM object. Adopts the reference it is given (what a function
// hands out through an out-parameter); retain() adds one of its own.
#pragma once

#include "base/owned.h"
#include "platform/win/wide_text.h"
#include "shell/webview2/webview2_api.h"

#include <string>

namespace nimbrel::webview2 {

template <typename T>
struct ComReference {
    using Value = T*;
    static constexpr T* kNone = nullptr;
    static bool held(T* value) { return value != nullptr; }
    static void give_back(T* value) { value->Release(); }
};

template <typename T>
class ComPtr : public Owned<ComReference<T>> {
public:
    using Owned<ComReference<T>>::Owned;

    static ComPtr retain(T* value) {
        if (value != nullptr) {
            value->AddRef();
        }
        return ComPtr(value);
    }

    // The object's interface `U` (with its identifier `iid`), or nothing when it has none.
    template <typename U>
    ComPtr<U> query(const IID& iid) const {
        U* out = nullptr;
        if (this->get() == nullptr ||
            FAILED(this->get()->QueryInterface(iid, reinterpret_cast<void**>(&out)))) {
            return ComPtr<U>();
        }
        return ComPtr<U>(out);
    }
};

// Owner of a text the SDK allocated with CoTaskMemAlloc.
struct CoTaskText {
    using Value = LPWSTR;
    static constexpr LPWSTR kNone = nullptr;
    static bool held(LPWSTR value) { return value != nullptr; }
    static void give_back(LPWSTR value) { ::CoTaskMemFree(value); }
};
using OwnedCoTaskText = Owned<CoTaskText>;

// The text an SDK getter hands out (`get` is called with its out-parameter), as UTF-8; "" when
// the getter fails or gives none.
template <typename Get>
std::string read_text(Get get) {
    OwnedCoTaskText text;
    if (FAILED(get(text.out())) || !text) {
        return {};
    }
    return narrow(text.get());
}

} // namespace nimbrel::webview2
