// The SDK's completion and event handlers are COM objects with one method, Invoke: this makes
// one from a function. Reference counted as COM asks; the function is called on the thread
// the SDK calls Invoke on (the window thread).
#pragma once

#include "shell/webview2/webview2_api.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace nimbrel::webview2 {

template <typename Interface, typename... Args>
class Callback final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;

    // The new handler with one reference, which the caller hands to the SDK and then drops.
    static Interface* make(const IID& iid, Function function) {
        return new Callback(iid, std::move(function));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, m_iid) || IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    // No exception may unwind into the runtime, which is no C++ code: one that escapes the
    // function is reported and the runtime hears of a failure.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return m_function(args...);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "a web view handler failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "a web view handler failed\n");
        }
        return E_UNEXPECTED;
    }

private:
    Callback(const IID& iid, Function function) : m_iid(iid), m_function(std::move(function)) {}
    ~Callback() = default;

    IID m_iid;
    Function m_function;
    std::atomic<ULONG> m_references{1};
};

// Hands a new handler to `add` (which takes its own reference) and drops this one.
template <typename Interface, typename... Args, typename Add>
HRESULT with_handler(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> function,
                     Add&& add) {
    Interface* handler = Callback<Interface, Args...>::make(iid, std::move(function));
    const HRESULT result = add(handler);
    handler->Release();
    return result;
}

} // namespace nimbrel::webview2
