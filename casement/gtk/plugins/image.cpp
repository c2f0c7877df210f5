// The "image" command group: images that pages make or decode, held by id.

#include "casement/core/tray.hpp"
#include "casement/gtk/plugins/common.hpp"

#include "casement/core/path_ops.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

namespace casement::gtk::plugins {

namespace {

// These are the limits. Encoded input may be up to 64 MiB. Each side may be up to 16384 pixels,
// and there may be at most 64 Mi pixels (67,108,864) in all. A square at most 8192 a side fits,
// since 8192x8192 is exactly that count. 16384x16384 passes the side check but is refused on
// pixels. At 4 bytes a pixel, MAX_PIXELS takes 256 MiB.
constexpr std::size_t MAX_ENCODED_BYTES = std::size_t{64} << 20;
constexpr std::uint64_t MAX_SIDE = 16384;
constexpr std::uint64_t MAX_PIXELS = std::uint64_t{64} << 20;
// The decoded bytes of all images that pages hold by id, together: one image of MAX_PIXELS.
constexpr std::size_t MAX_HELD_BYTES = std::size_t{256} << 20;

// What the images held by id take, shared by them; each gives its part back when it goes.
class HeldBytes {
public:
    // All or nothing. The test compares against MAX_HELD_BYTES - held_ rather than held_ + bytes,
    // so a huge request cannot overflow into a pass. held_ never exceeds MAX_HELD_BYTES, so the
    // subtraction never wraps.
    bool take(std::size_t bytes) {
        const std::lock_guard guard(lock_);
        if (bytes > MAX_HELD_BYTES - held_) {
            return false;
        }
        held_ += bytes;
        return true;
    }
    // A snapshot of the room left. Another take may change it right after, so decoders use it only
    // as an early limit and keep still calls take.
    std::size_t room() {
        const std::lock_guard guard(lock_);
        return MAX_HELD_BYTES - held_;
    }
    // Must be given exactly what was taken. ImageObject's destructor gives back its rgba size,
    // which is the same size keep took.
    void give_back(std::size_t bytes) {
        const std::lock_guard guard(lock_);
        held_ -= bytes;
    }

private:
    std::mutex lock_;
    std::size_t held_ = 0;
};

// Holds one decoded image and a share of the byte budget. Both the amount taken in keep and the
// amount given back here are image.rgba.size(), so the pixels must keep their size while held.
struct ImageObject : NativeObject {
    OwnedImage image;
    std::shared_ptr<HeldBytes> held;

    ImageObject(OwnedImage i, std::shared_ptr<HeldBytes> h)
        : image(std::move(i)), held(std::move(h)) {}
    ~ImageObject() override { held->give_back(image.rgba.size()); }
    // Copies are deleted so that one taken share is never given back twice.
    ImageObject(const ImageObject&) = delete;
    ImageObject& operator=(const ImageObject&) = delete;
};

// Zero sides are refused as well as large ones. Because || short-circuits, the product is computed
// only when both sides are at most 16384, so it cannot overflow uint64. For example, 10000x7000
// passes the side checks, but 70,000,000 pixels is over 67,108,864, so it is refused.
Result<Ok> check_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE ||
        width * height > MAX_PIXELS) {
        return Error{"an image has 1 to " + std::to_string(MAX_SIDE) +
                     " pixels a side and at most " + std::to_string(MAX_PIXELS) +
                     " pixels in all; this one is " + std::to_string(width) + "x" +
                     std::to_string(height)};
    }
    return Ok{};
}

// Sizes are shown in whole MiB by a right shift. For example, 300 MiB of pixels reads "this one's
// 300 MiB".
Error no_room(std::size_t bytes) {
    return Error{"the images held may take " + std::to_string(MAX_HELD_BYTES >> 20) +
                 " MiB in all, and this one's " + std::to_string(bytes >> 20) +
                 " MiB do not fit; close some images first"};
}

// Straight RGBA rows without padding, whatever the decoder made (8-bit RGB or RGBA).
Result<OwnedImage> from_pixbuf(GdkPixbuf* pixbuf) {
    // A null pixbuf from the loader means nothing was decoded.
    if (pixbuf == nullptr) {
        return Error{"the image could not be decoded"};
    }
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // Only 8-bit RGB pixels with 3 or 4 channels are converted. Any other layout is refused before
    // any copy.
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        (channels != 3 && channels != 4)) {
        return Error{"the image's pixel format is not supported"};
    }
    const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    if (auto ok = check_size(width, height); !ok) {
        return ok.error();
    }
    // Rows may be padded past width*channels, so each input row starts at row*stride and not at
    // the packed offset.
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    OwnedImage image{width, height, {}};
    image.rgba.resize(std::size_t{width} * height * 4);
    std::uint8_t* out = image.rgba.data();
    for (std::uint32_t row = 0; row < height; ++row) {
        const guint8* in = pixels + row * stride;
        for (std::uint32_t x = 0; x < width; ++x, in += channels, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            // Three-channel input is given full opacity, 0xFF.
            out[3] = channels == 4 ? in[3] : 0xFF;
        }
    }
    return image;
}

// What the header of an image being decoded must allow.
struct HeaderCheck {
    std::size_t room; // bytes its pixels may take (RGBA)
    // Set by the size-prepared handler when the header is refused, and read only after the loader
    // has been closed.
    std::optional<Error> refused;
};

// Decodes an encoded image. Its size is judged from its header, before the decoder sets
// aside memory for the pixels: a few hundred kilobytes of PNG can claim gigabytes.
Result<OwnedImage> decode_bytes(const std::vector<std::uint8_t>& bytes,
                                std::size_t room = MAX_HELD_BYTES) {
    // The encoded size is checked before a loader is even made.
    if (bytes.size() > MAX_ENCODED_BYTES) {
        return Error{"the image is larger than 64 MiB"};
    }
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    HeaderCheck check{room, std::nullopt};
    // The loader raises size-prepared once the header gives the dimensions, before pixel memory is
    // set aside. check lives in this frame, and both write and close finish before it goes out of
    // scope.
    g_signal_connect(loader.get(), "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* self, gint width, gint height, gpointer data) {
                         auto& check = *static_cast<HeaderCheck*>(data);
                         // Negative sizes are clamped to 0, so check_size refuses them rather than
                         // their turning into huge unsigned values.
                         const auto w = static_cast<std::uint64_t>(std::max(width, 0));
                         const auto h = static_cast<std::uint64_t>(std::max(height, 0));
                         if (auto ok = check_size(w, h); !ok) {
                             check.refused = ok.error();
                         } else if (w * h * 4 > check.room) {
                             check.refused = no_room(static_cast<std::size_t>(w * h * 4));
                         }
                         if (check.refused) {
                             // A size of 0 tells the decoder to stop before it allocates.
                             gdk_pixbuf_loader_set_size(self, 0, 0);
                         }
                     }),
                     &check);
    GError* raw = nullptr;
    // close runs even when write failed, so the loader is always finished. Each step's GError is
    // kept in its own owner so both are freed.
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
    gtk::GErrorPtr write_error(raw);
    raw = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw); // always closed
    gtk::GErrorPtr close_error(raw);
    // A header refusal is reported in place of whatever error the stopped decoder gave.
    if (check.refused) {
        return *check.refused;
    }
    if (!written || !closed) {
        // The write error is preferred as the earlier failure. With no GError at all, the message
        // ends "unknown format".
        const GError* e = write_error ? write_error.get() : close_error.get();
        return Error{std::string("the image could not be decoded: ") +
                     (e != nullptr ? e->message : "unknown format")};
    }
    return from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// Pages name files only inside the program's own resource folder: a remote page has no use
// for the user's files, and reading one would hand its pixels to the page. Symbolic links
// may not lead out of the folder either (openat2 with RESOLVE_BENEATH, Linux 5.6 and later;
// without it nothing is read).
Result<std::vector<std::uint8_t>> read_resource_file(const std::string& path) {
    const std::string folder = resource_folder();
    // An unknown resource folder, or a path with an embedded NUL, makes inside empty. An empty
    // result from path::below is also treated as outside, so all of these get the same refusal.
    const std::string inside =
        folder.empty() || path.find('\0') != std::string::npos ? "" : path::below(folder, path);
    if (inside.empty()) {
        return Error{"cannot read the image " + path +
                     ": it is outside the program's resource folder"};
    }
    // The folder is opened with O_PATH only to anchor openat2, and it is closed right after the
    // open attempt.
    const int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return Error{"cannot open the program's resource folder: " +
                     std::string(g_strerror(errno))};
    }
    open_how how{};
    // O_NONBLOCK keeps a FIFO from blocking the open. O_NOCTTY keeps a terminal from becoming the
    // controlling one. Anything that is not a regular file is refused later by fstat.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // RESOLVE_BENEATH makes resolution that would leave dir, through ".." or an absolute or
    // escaping symlink, fail with EXDEV. RESOLVE_NO_MAGICLINKS refuses /proc-style magic links.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // Called through syscall directly. On a kernel without openat2 the call fails, and nothing is
    // read.
    const int fd = static_cast<int>(syscall(SYS_openat2, dir, inside.c_str(), &how, sizeof how));
    // errno is saved before close(dir) can overwrite it.
    const int open_error = errno;
    close(dir);
    if (fd < 0) {
        return Error{"cannot read the image " + path + ": " +
                     (open_error == EXDEV
                          ? std::string("it is outside the program's resource folder")
                          : std::string(g_strerror(open_error)))};
    }
    struct stat info {};
    std::vector<std::uint8_t> bytes;
    // result starts as the "not a file" error and is replaced only for a regular file. In every
    // case fd is closed once, at the end.
    Result<std::vector<std::uint8_t>> result =
        Error{"cannot read the image " + path + ": not a file"};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // The size comes from fstat before any read, so an oversized file is never loaded.
        if (static_cast<std::uint64_t>(info.st_size) > MAX_ENCODED_BYTES) {
            result = Error{"the image is larger than 64 MiB"};
        } else {
            bytes.resize(static_cast<std::size_t>(info.st_size));
            std::size_t done = 0;
            // The loop reads until the size fstat gave is reached. A read returning 0 or less
            // stops it, and the vector is shrunk to the bytes actually read.
            while (done < bytes.size()) {
                const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            bytes.resize(done);
            result = std::move(bytes);
        }
    }
    close(fd);
    return result;
}

// room defaults to the whole budget. image_argument uses that default, since the icons it decodes
// are returned and not held by id.
Result<OwnedImage> decode_file(const std::string& path, std::size_t room = MAX_HELD_BYTES) {
    auto bytes = read_resource_file(path);
    if (!bytes) {
        return bytes.error();
    }
    return decode_bytes(*bytes, room);
}

// Holds the image by id, if the images held leave room for its bytes.
Result<Json> keep(Call& c, CoreState& state, const std::shared_ptr<HeldBytes>& held,
                  Result<OwnedImage> image) {
    // An earlier decoding or reading error passes straight through.
    if (!image) {
        return image.error();
    }
    auto owner = caller(c);
    if (!owner) {
        return owner.error();
    }
    const std::size_t bytes = image->rgba.size();
    // The budget is taken before the object exists. From the moment the ImageObject is made, its
    // destructor gives the bytes back whenever it is destroyed.
    if (!held->take(bytes)) {
        return no_room(bytes);
    }
    auto object = std::make_shared<ImageObject>(std::move(image).value(), held);
    auto rid = state.objects.add(*owner, std::move(object));
    if (!rid) {
        return rid.error();
    }
    // The answer is the id the object table gave.
    return Json(*rid);
}

// Reads "rid" and fetches that object from the table as an ImageObject.
Result<std::shared_ptr<ImageObject>> image_of(Call& c, CoreState& state) {
    auto rid = c.args.id("rid");
    if (!rid) {
        return rid.error();
    }
    return state.objects.get<ImageObject>(*rid, "image");
}

} // namespace

// Three forms are accepted. An id returns a copy of the held image's pixels. A string is a path
// read with read_resource_file. An array is encoded bytes, decoded against the whole budget.
Result<OwnedImage> image_argument(CoreState& state, const Json& value) {
    // as_id is tried first, so a value it accepts is never read as a path or as bytes.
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
            // Each element must be an unsigned JSON number no greater than 255, so -1, 1.5 or 256
            // each refuse the whole icon.
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
                return Error{"an icon's bytes are numbers from 0 to 255"};
            }
            bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
        }
        return decode_bytes(bytes);
    }
    return Error{"an icon is an image id, a file path or the bytes of an image"};
}

// One HeldBytes budget is shared by new, from_bytes and from_path. Each ImageObject also holds it,
// so it outlives this table as long as any image does.
Plugin image_plugin(std::shared_ptr<CoreState> state) {
    auto held = std::make_shared<HeldBytes>();
    CommandTable t;
    t["new"] = [state, held](Call& c) -> Result<Json> {
        // All three arguments are read before any is checked. Errors are reported in the order
        // rgba, width, height.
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
        // Checking the sides first keeps width*height*4 below at most 256 MiB and makes the uint32
        // casts lossless. For example, a 2x3 image needs exactly 24 bytes.
        if (auto ok = check_size(*width, *height); !ok) {
            return c.args.error(ok.error().message);
        }
        if (rgba->size() != *width * *height * 4) {
            return c.args.error("a " + std::to_string(*width) + "x" + std::to_string(*height) +
                                " image needs " + std::to_string(*width * *height * 4) +
                                " bytes of RGBA, not " + std::to_string(rgba->size()));
        }
        // Raw pixels are not measured against room() in advance; keep's take alone decides whether
        // they fit.
        return keep(c, *state, held,
                    OwnedImage{static_cast<std::uint32_t>(*width),
                               static_cast<std::uint32_t>(*height), std::move(*rgba)});
    };
    t["from_bytes"] = [state, held](Call& c) -> Result<Json> {
        auto bytes = c.args.bytes("bytes");
        if (!bytes) {
            return bytes.error();
        }
        // Passing room() lets the decoder stop at the header when the image cannot fit anyway.
        // keep's take still makes the final decision.
        return keep(c, *state, held, decode_bytes(*bytes, held->room()));
    };
    t["from_path"] = [state, held](Call& c) -> Result<Json> {
        auto path = c.args.string("path");
        if (!path) {
            return path.error();
        }
        return keep(c, *state, held, decode_file(*path, held->room()));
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
        // Answers the stored dimensions as an object with width and height.
        return Json{{"width", (*image)->image.width}, {"height", (*image)->image.height}};
    };
    // The image plugin has no page script.
    return make_plugin("image", "", std::move(t));
}

} // namespace casement::gtk::plugins
