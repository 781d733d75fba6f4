// Move-only owner of one GObject reference. adopt() takes over a reference the caller owns
// (a *_new() result); retain() adds a reference of its own.
#pragma once

#include <glib-object.h>
#include <utility>

namespace nimbrel::gtk {

template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    static GObjectPtr retain(T* object) {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return GObjectPtr(object);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(other.release()) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    [[nodiscard]] T* release() { return std::exchange(m_object, nullptr); }
    void reset(T* object = nullptr) {
        if (m_object != nullptr) {
            g_object_unref(m_object);
        }
        m_object = object;
    }

private:
    explicit GObjectPtr(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

} // namespace nimbrel::gtk
