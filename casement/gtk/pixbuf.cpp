/*
 * Turns the framework's straight-RGBA images into GdkPixbufs. The pixels are copied into GBytes,
 * which the pixbuf keeps, so the pixbuf never points at the image's own storage. The owned-image
 * form forwards to the borrowed one.
 */
#include "casement/gtk/pixbuf.hpp"

namespace casement::gtk {

GObjectPtr<GdkPixbuf> pixbuf_of(const Image& image) {
    GBytesPtr bytes{g_bytes_new(image.rgba.data(), image.rgba.size())};
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4)));
}

GObjectPtr<GdkPixbuf> pixbuf_of(const OwnedImage& image) {
    return pixbuf_of(Image{image.width, image.height, {image.rgba.data(), image.rgba.size()}});
}

} // namespace casement::gtk
