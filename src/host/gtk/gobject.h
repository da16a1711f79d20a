// Owning pointers for GObject references.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tarnovel::host::gtk {

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

// Holds one reference; `adopt` takes a reference the caller already owns, `retain` adds one.
template <class T>
using Ref = std::unique_ptr<T, GObjectUnref>;

template <class T>
Ref<T> adopt(T* p) {
    return Ref<T>(p);
}
template <class T>
Ref<T> retain(T* p) {
    return Ref<T>(static_cast<T*>(g_object_ref(p)));
}

}  // namespace tarnovel::host::gtk
