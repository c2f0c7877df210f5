#pragma once
// Owning pointers for GLib, GObject and WebKit objects: every reference we hold is released
// by a destructor, never by hand.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace casement::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};

// One strong GObject reference.
template <class T> class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller already owns (a "new" or "ref" result).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Takes a reference of its own to a borrowed object; floating references are sunk.
    static GObjectPtr retain(T* object) {
        if (object != nullptr) {
            g_object_ref_sink(object);
        }
        return GObjectPtr(object);
    }

    T* get() const noexcept { return ptr_.get(); }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    // Hands the reference to the caller (for APIs that take ownership).
    T* release() noexcept { return ptr_.release(); }
    void reset() noexcept { ptr_.reset(); }

private:
    explicit GObjectPtr(T* object) : ptr_(object) {}
    std::unique_ptr<T, GObjectUnref> ptr_;
};

struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
    void operator()(GError* e) const noexcept {
        if (e != nullptr) {
            g_error_free(e);
        }
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
    void operator()(GBytes* b) const noexcept {
        if (b != nullptr) {
            g_bytes_unref(b);
        }
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Connects a signal to a heap-held C++ callable that lives exactly as long as the
// connection: the closure's destroy-notify frees it, so it can never dangle.
template <class Fn, class Instance>
gulong connect_owned(Instance* instance, const char* signal, GCallback trampoline, Fn* callable) {
    return g_signal_connect_data(
        instance, signal, trampoline, callable,
        [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags{});
}

} // namespace casement::gtk
