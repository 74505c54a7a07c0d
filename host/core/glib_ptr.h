#pragma once

#include <glib-object.h>
#include <memory>

namespace kestry {

// Owns one reference to a GObject and never adds one: wrap what a *_new()
// call or a transfer-full getter hands over, or what g_object_ref_sink returns.
template <class T> struct GObjectUnref {
    void operator()(T* object) const noexcept
    {
        if (object)
            g_object_unref(object);
    }
};

template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

template <class T> GObjectPtr<T> adopt_gobject(T* object)
{
    return GObjectPtr<T>(object);
}

}
