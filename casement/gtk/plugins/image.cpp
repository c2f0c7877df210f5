// The "image" command group: images that pages make or decode, held by id.

#include "casement/core/tray.hpp"
#include "casement/gtk/plugins/common.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace casement::gtk::plugins {

namespace {

constexpr std::size_t MAX_ENCODED_BYTES = std::size_t{64} << 20;
constexpr std::uint64_t MAX_SIDE = 16384;
constexpr std::uint64_t MAX_PIXELS = std::uint64_t{64} << 20;

struct ImageObject : NativeObject {
    OwnedImage image;
};

Result<Ok> check_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE ||
        width * height > MAX_PIXELS) {
        return Error{"an image is from 1x1 to " + std::to_string(MAX_SIDE) + "x" +
                     std::to_string(MAX_SIDE) + " pixels; this one is " + std::to_string(width) +
                     "x" + std::to_string(height)};
    }
    return Ok{};
}

// Straight RGBA rows without padding, whatever the decoder made.
Result<OwnedImage> from_pixbuf(GdkPixbuf* decoded) {
    if (decoded == nullptr) {
        return Error{"the image could not be decoded"};
    }
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) {
        return Error{"the image's pixel format is not supported"};
    }
    const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf.get()));
    const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf.get()));
    if (auto ok = check_size(width, height); !ok) {
        return ok.error();
    }
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    OwnedImage image{width, height, {}};
    image.rgba.reserve(std::size_t{width} * height * 4);
    for (std::uint32_t row = 0; row < height; ++row) {
        const guint8* start = pixels + row * stride;
        image.rgba.insert(image.rgba.end(), start, start + std::size_t{width} * 4);
    }
    return image;
}

Result<OwnedImage> decode_bytes(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() > MAX_ENCODED_BYTES) {
        return Error{"the image is larger than 64 MiB"};
    }
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    GError* raw = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
    gtk::GErrorPtr write_error(raw);
    raw = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw); // always closed
    gtk::GErrorPtr close_error(raw);
    if (!written || !closed) {
        const GError* e = write_error ? write_error.get() : close_error.get();
        return Error{std::string("the image could not be decoded: ") +
                     (e != nullptr ? e->message : "unknown format")};
    }
    return from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

Result<OwnedImage> decode_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return Error{"the path contains a NUL character"};
    }
    GError* raw = nullptr;
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path.c_str(), &raw));
    gtk::GErrorPtr error(raw);
    if (!pixbuf) {
        return Error{"cannot read the image " + path + ": " +
                     (error ? error->message : "unknown error")};
    }
    return from_pixbuf(pixbuf.get());
}

Result<Json> keep(CoreState& state, Result<OwnedImage> image) {
    if (!image) {
        return image.error();
    }
    auto object = std::make_shared<ImageObject>();
    object->image = std::move(image).value();
    auto rid = state.objects.add(std::move(object));
    if (!rid) {
        return rid.error();
    }
    return Json(*rid);
}

Result<std::shared_ptr<ImageObject>> image_of(Call& c, CoreState& state) {
    auto rid = c.args.id("rid");
    if (!rid) {
        return rid.error();
    }
    return state.objects.get<ImageObject>(*rid, "image");
}

} // namespace

Result<OwnedImage> image_argument(CoreState& state, const Json& value) {
    if (const auto rid = command::as_id(value)) {
        auto image = state.objects.get<ImageObject>(*rid, "image");
        if (!image) {
            return image.error();
        }
        return (*image)->image;
    }
    if (value.is_string()) {
        return decode_file(value.get<std::string>());
    }
    if (value.is_array()) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(value.size());
        for (const auto& b : value) {
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
                return Error{"an icon's bytes are numbers from 0 to 255"};
            }
            bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
        }
        return decode_bytes(bytes);
    }
    return Error{"an icon is an image id, a file path or the bytes of an image"};
}

Plugin image_plugin(std::shared_ptr<CoreState> state) {
    CommandTable t;
    t["new"] = [state](Call& c) -> Result<Json> {
        auto rgba = c.args.bytes("rgba");
        auto width = c.args.id("width");
        auto height = c.args.id("height");
        if (!rgba) {
            return rgba.error();
        }
        if (!width) {
            return width.error();
        }
        if (!height) {
            return height.error();
        }
        if (auto ok = check_size(*width, *height); !ok) {
            return c.args.error(ok.error().message);
        }
        if (rgba->size() != *width * *height * 4) {
            return c.args.error("a " + std::to_string(*width) + "x" + std::to_string(*height) +
                                " image needs " + std::to_string(*width * *height * 4) +
                                " bytes of RGBA, not " + std::to_string(rgba->size()));
        }
        return keep(*state, OwnedImage{static_cast<std::uint32_t>(*width),
                                       static_cast<std::uint32_t>(*height), std::move(*rgba)});
    };
    t["from_bytes"] = [state](Call& c) -> Result<Json> {
        auto bytes = c.args.bytes("bytes");
        if (!bytes) {
            return bytes.error();
        }
        return keep(*state, decode_bytes(*bytes));
    };
    t["from_path"] = [state](Call& c) -> Result<Json> {
        auto path = c.args.string("path");
        if (!path) {
            return path.error();
        }
        return keep(*state, decode_file(*path));
    };
    t["rgba"] = [state](Call& c) -> Result<Json> {
        auto image = image_of(c, *state);
        if (!image) {
            return image.error();
        }
        return Json((*image)->image.rgba);
    };
    t["size"] = [state](Call& c) -> Result<Json> {
        auto image = image_of(c, *state);
        if (!image) {
            return image.error();
        }
        return Json{{"width", (*image)->image.width}, {"height", (*image)->image.height}};
    };
    return make_plugin("image", "", std::move(t));
}

} // namespace casement::gtk::plugins
