// One owner for everything the program gets from the system or a library and must give back:
// descriptors, HANDLEs, GObject references, GLib allocations, libcurl and libarchive handles.
// Move-only; adopts what it is given and gives it back once.
#pragma once

#include <utility>

namespace nimbrel {

// Traits name the value type, the value that holds nothing, how to tell a held value, and how
// to give one back.
template <typename Traits>
class Owned {
public:
    using Value = typename Traits::Value;

    Owned() = default;
    explicit Owned(Value value) : m_value(value) {}
    Owned(Owned&& other) noexcept : m_value(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    Value get() const { return m_value; }
    Value operator->() const { return m_value; }
    explicit operator bool() const { return Traits::held(m_value); }
    [[nodiscard]] Value release() { return std::exchange(m_value, Traits::kNone); }
    void reset(Value value = Traits::kNone) {
        if (Traits::held(m_value)) {
            Traits::give_back(m_value);
        }
        m_value = value;
    }
    // For functions that hand a resource over through an out-parameter (GError**).
    Value* out() {
        reset();
        return &m_value;
    }

private:
    Value m_value = Traits::kNone;
};

// A pointer given back with `free_fn`.
template <typename T, auto free_fn>
struct FreedWith {
    using Value = T*;
    static constexpr T* kNone = nullptr;
    static bool held(T* value) { return value != nullptr; }
    static void give_back(T* value) { free_fn(value); }
};

template <typename T, auto free_fn>
using OwnedPtr = Owned<FreedWith<T, free_fn>>;

} // namespace nimbrel
