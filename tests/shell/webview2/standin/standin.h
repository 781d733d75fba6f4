// The stand-in WebView2 runtime's shared pieces: its record of what the program asked (a log of
// JSON lines), its reference-counted COM objects, and the event handler lists they keep.
//
// Everything runs on the thread that created the environment (the program's window thread), as
// the runtime's objects do: calls from the program and events for it alike.
#pragma once

#include "standin_api.h"
#include "standin_stubs.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace standin {

using nlohmann::json;

std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);
// A copy of `text` for an out-parameter, allocated with CoTaskMemAlloc as the SDK asks.
LPWSTR co_text(const std::string& text);
std::string hex(HRESULT value);

// Appends one entry to the log (NIMBREL_STANDIN_LOG), flushed at once: a test reads it while
// the program runs.
void record(json entry);

// A test's rule that a method call fails: {"method": name, "hr": "0x..."}; S_OK when none.
HRESULT refusal(const char* method);

// Every stand-in object: counted references, known by kind and number, and reported when the
// last reference goes or when the process ends with references left.
class Counted {
public:
    Counted(const char* kind);
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    virtual ~Counted();

    const char* kind() const { return m_kind; }
    std::uint64_t number() const { return m_number; }
    ULONG references() const { return m_references; }

protected:
    ULONG add_reference() { return ++m_references; }
    ULONG drop_reference();

private:
    const char* m_kind;
    std::uint64_t m_number;
    ULONG m_references = 1;
};

// Records the objects that still hold references (at process end, or when a test asks).
void record_live_objects(const char* what);

// A COM object implementing `Stub`'s interface chain; `iids` are the interfaces it answers
// QueryInterface for besides IUnknown (those of the chain it implements).
template <class Stub>
class Object : public Stub, public Counted {
public:
    Object(const char* kind, std::vector<const IID*> iids)
        : Counted(kind), m_iids(std::move(iids)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        bool known = IsEqualIID(iid, IID_IUnknown);
        for (const IID* own : m_iids) {
            known = known || IsEqualIID(iid, *own);
        }
        if (!known) {
            return E_NOINTERFACE;
        }
        *out = static_cast<Stub*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_reference(); }
    ULONG STDMETHODCALLTYPE Release() override { return drop_reference(); }

private:
    std::vector<const IID*> m_iids;
};

// A reference held by the stand-in.
template <class T>
class Ref {
public:
    Ref() = default;
    // Adopts the reference of a new object.
    static Ref adopt(T* value) {
        Ref made;
        made.m_value = value;
        return made;
    }
    static Ref retain(T* value) {
        if (value != nullptr) {
            value->AddRef();
        }
        return adopt(value);
    }
    Ref(const Ref& other) : m_value(other.m_value) {
        if (m_value != nullptr) {
            m_value->AddRef();
        }
    }
    Ref& operator=(Ref other) {
        std::swap(m_value, other.m_value);
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (auto* value = std::exchange(m_value, nullptr)) {
            value->Release();
        }
    }
    T* get() const { return m_value; }
    T* operator->() const { return m_value; }
    explicit operator bool() const { return m_value != nullptr; }
    // Hands a new reference to an out-parameter.
    T* give() const {
        if (m_value != nullptr) {
            m_value->AddRef();
        }
        return m_value;
    }

private:
    T* m_value = nullptr;
};

// Calls a handler of the program. An exception must never unwind into the runtime: the real one
// is no C++ code; the stand-in records it and ends the process as a fault would.
template <class Handler, class... Args>
void invoke(const char* event, Handler* handler, Args... args) {
    try {
        const HRESULT result = handler->Invoke(args...);
        (void)result;
    } catch (...) {
        record({{"what", "exception through the runtime"}, {"event", event}});
        ::TerminateProcess(::GetCurrentProcess(), 3);
    }
}

// The handlers added for one event, each held until removed or the object closes.
template <class Handler>
class Handlers {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) {
            return E_POINTER;
        }
        token->value = ++m_last;
        m_list.emplace_back(token->value, Ref<Handler>::retain(handler));
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(m_list, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    void clear() { m_list.clear(); }
    bool empty() const { return m_list.empty(); }
    std::size_t size() const { return m_list.size(); }
    template <class... Args>
    void fire(const char* event, Args... args) {
        // A handler may add or remove handlers: the list as it was is called.
        const auto list = m_list;
        for (const auto& [token, handler] : list) {
            invoke(event, handler.get(), args...);
        }
    }

private:
    std::int64_t m_last = 0;
    std::vector<std::pair<std::int64_t, Ref<Handler>>> m_list;
};

// Work for later on the window thread, through the driver window's messages (as the runtime
// answers asynchronous calls).
void later(std::function<void()> task);

} // namespace standin
