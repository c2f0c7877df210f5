#pragma once
// Images as GTK draws them: the framework's straight-RGBA pixels as a pixbuf.

#include "casement/core/context.hpp"
#include "casement/core/tray.hpp"
#include "casement/gtk/gobject_ptr.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace casement::gtk {

// A straight-RGBA pixbuf of an image (a copy of its pixels). The caller checks that the pixel
// count matches the size.
GObjectPtr<GdkPixbuf> pixbuf_of(const Image& image);
GObjectPtr<GdkPixbuf> pixbuf_of(const OwnedImage& image);

} // namespace casement::gtk
