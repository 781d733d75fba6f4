// Owner of one GObject reference. adopt() takes over a reference the caller owns (a *_new()
// result); retain() adds a reference of its own.
#pragma once

#include "base/owned.h"

#include <glib-object.h>

namespace nimbrel::gtk {

template <typename T>
class GObjectPtr : public OwnedPtr<T, g_object_unref> {
public:
    GObjectPtr() = default;
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    static GObjectPtr retain(T* object) {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return GObjectPtr(object);
    }

private:
    explicit GObjectPtr(T* object) : OwnedPtr<T, g_object_unref>(object) {}
};

// GLib's own allocations.
using OwnedError = OwnedPtr<GError, g_error_free>;
using OwnedBytes = OwnedPtr<GBytes, g_bytes_unref>;
using OwnedText = OwnedPtr<gchar, g_free>;

} // namespace nimbrel::gtk
