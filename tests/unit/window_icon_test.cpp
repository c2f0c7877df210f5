// The default window icon against the icon files it is baked from, and the icon files
// themselves. The PNGs are decoded here with libpng's low-level reader, independently of the
// simplified API the build-time generator uses.

#include "context/window_icon.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t MIN_ALPHA = 242;
// Upper bound on each side that read_header accepts, so a damaged header cannot make decode_png
// size its buffer beyond 1024 × 1024 × 4 bytes.
constexpr std::uint32_t MAX_DECODED_SIZE = 1024;
// The standard eight-byte PNG signature; decode_png rejects input that does not start with it
// before any libpng struct is created.
constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Resolves a file in the icons directory of the source tree, whose location the build passes in as
// OVN_SOURCE_DIR.
std::filesystem::path icon_path(const std::string& name) {
    return std::filesystem::path(OVN_SOURCE_DIR) / "icons" / name;
}

// An unreadable file records a non-fatal failure and yields an empty vector, which decode_png then
// rejects at its signature check.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A decoded image: pixels holds width × height × 4 bytes, row after row, in R, G, B, A order.
struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes pixels;
};

// Input state handed to libpng through its I/O pointer: the whole file, its size, and how many
// bytes have been given out so far.
struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// Read callback installed with png_set_read_fn; it copies the next count bytes and advances pos.
// The bound is written as size − pos, so the comparison cannot wrap while pos stays within size. A
// request past the end raises png_error, which longjmps back to the setjmp in read_header or
// read_rows.
void read_from_memory(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (count > reader->size - reader->pos)
        png_error(png, "truncated PNG");
    std::memcpy(out, reader->data + reader->pos, count);
    reader->pos += count;
}

// libpng reports errors with longjmp; each frame that calls setjmp below holds only trivially
// destructible state, so a jump skips no destructor.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngRead() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (png)
            info = png_create_info_struct(png);
    }
    // Passing nullptr for the info pointer covers the case where only the read struct was created.
    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    // Copying is deleted because two copies would each destroy the same libpng structs.
    PngRead(const PngRead&) = delete;
    PngRead& operator=(const PngRead&) = delete;
};

// Reads the header; accepts only non-interlaced 8-bit RGBA, the form every icon is stored in.
bool read_header(png_structp png, png_infop info, std::uint32_t* width, std::uint32_t* height) {
    // setjmp returns nonzero when libpng jumps back after an error, including a truncated file
    // reported by read_from_memory; the header then counts as unreadable.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    // No transforms are set, so rows arrive as stored; requiring 8-bit RGBA without interlacing
    // makes each row exactly width × 4 bytes. A 16-bit or palette PNG fails here.
    return png_get_bit_depth(png, info) == 8 &&
           png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB_ALPHA &&
           png_get_interlace_type(png, info) == PNG_INTERLACE_NONE && *width > 0 && *height > 0 &&
           *width <= MAX_DECODED_SIZE && *height <= MAX_DECODED_SIZE;
}

// Requires a successful read_header on the same png struct and a pixels buffer of width × height ×
// 4 bytes.
bool read_rows(png_structp png, png_infop info, std::uint8_t* pixels, std::uint32_t width,
               std::uint32_t height) {
    // Same error path as read_header: image data that runs past the end of the input comes back
    // here as false.
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (std::uint32_t y = 0; y < height; ++y)
        png_read_row(png, pixels + std::size_t{y} * width * 4, nullptr);
    // Reading to the end also consumes the chunks after the image data, so damage there fails the
    // decode too.
    png_read_end(png, info);
    return true;
}

// Returns nullopt for anything but a non-interlaced 8-bit RGBA PNG of at most 1024 px a side, or
// on any libpng error. The order matters: the read callback must be installed before read_header,
// and the buffer sized from the header before read_rows.
std::optional<Rgba> decode_png(std::span<const std::uint8_t> file) {
    if (file.size() < PNG_SIGNATURE.size() ||
        !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), file.begin()))
        return std::nullopt;
    // read owns the libpng structs and frees them on every return below.
    PngRead read;
    if (!read.png || !read.info)
        return std::nullopt;
    // reader lives in this frame, so it outlives every libpng call that reads through it.
    MemoryReader reader{file.data(), file.size(), 0};
    png_set_read_fn(read.png, &reader, read_from_memory);
    Rgba out;
    if (!read_header(read.png, read.info, &out.width, &out.height))
        return std::nullopt;
    // For the 32 px icon this is 32 × 32 × 4 = 4096 bytes.
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    if (!read_rows(read.png, read.info, out.pixels.data(), out.width, out.height))
        return std::nullopt;
    return out;
}

// Index of the first pixel whose alpha leaves 242..255, or -1.
long first_translucent_pixel(std::span<const std::uint8_t> rgba) {
    // Starts at byte 3, the alpha of pixel 0, and steps one pixel at a time; byte i belongs to
    // pixel i / 4, so byte 127 is pixel 31.
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] < MIN_ALPHA)
            return static_cast<long>(i / 4);
    return -1;
}

// No bounds checks in these byte readers; callers check the size before reading.
std::uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t{le16(b, at)} | std::uint32_t{le16(b, at + 2)} << 16;
}
// Big-endian, the order in which ICNS lengths are stored.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct IcoImage {
    // Side length from the directory entry, where a stored 0 has already been turned into 256.
    std::uint32_t size;
    Bytes png;
};

// The images of an ICO file in stored order, each checked to be a 32-bit PNG entry that lies
// inside the file.
std::vector<IcoImage> ico_images(const Bytes& ico) {
    std::vector<IcoImage> images;
    // The 6-byte header holds a reserved word, the resource type and the image count.
    EXPECT_GE(ico.size(), 6u);
    if (ico.size() < 6)
        return images;
    EXPECT_EQ(le16(ico, 0), 0) << "reserved";
    EXPECT_EQ(le16(ico, 2), 1) << "resource type: icon";
    const std::size_t count = le16(ico, 4);
    // Each directory entry is 16 bytes, so six images need at least 6 + 96 = 102 bytes.
    EXPECT_GE(ico.size(), 6 + 16 * count);
    if (ico.size() < 6 + 16 * count)
        return images;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        // A width or height byte of 0 stands for 256 px.
        const std::uint32_t width = ico[entry] == 0 ? 256 : ico[entry];
        const std::uint32_t height = ico[entry + 1] == 0 ? 256 : ico[entry + 1];
        EXPECT_EQ(width, height) << "entry " << i;
        EXPECT_EQ(le16(ico, entry + 4), 1) << "planes of entry " << i;
        EXPECT_EQ(le16(ico, entry + 6), 32) << "bits per pixel of entry " << i;
        // length and offset locate the image data, counted from the start of the file.
        const std::size_t length = le32(ico, entry + 8);
        const std::size_t offset = le32(ico, entry + 12);
        EXPECT_LE(offset + length, ico.size()) << "entry " << i << " runs past the file";
        // One entry past the end empties the whole result, so the caller's count check fails
        // instead of passing on a partial list.
        if (offset + length > ico.size())
            return {};
        images.push_back({width, Bytes(ico.begin() + static_cast<long>(offset),
                                       ico.begin() + static_cast<long>(offset + length))});
    }
    return images;
}

TEST(WindowIcon, PixelsAreThoseOfTheIconFile) {
    const auto file = read_file(icon_path("32x32.png"));
    const auto decoded = decode_png(file);
    ASSERT_TRUE(decoded) << "icons/32x32.png is not a readable 8-bit RGBA PNG";
    ASSERT_EQ(decoded->width, 32u);
    ASSERT_EQ(decoded->height, 32u);

    const auto& icon = ovn::DEFAULT_WINDOW_ICON;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // mismatch stops at the first byte that differs, so the offset is 4096 when none do; the
    // asserts above guarantee that decoded->pixels also holds 4096 bytes.
    const auto first_difference =
        std::mismatch(icon.rgba.begin(), icon.rgba.end(), decoded->pixels.begin()).first -
        icon.rgba.begin();
    EXPECT_EQ(first_difference, 4096) << "offset of the first byte that differs";
}

TEST(WindowIcon, EveryPixelIsNearlyOpaque) {
    EXPECT_EQ(first_translucent_pixel(ovn::DEFAULT_WINDOW_ICON.rgba), -1);
}

TEST(IconGroup, SixPngImagesInOrderWithTheWindowIconFirst) {
    const auto ico = read_file(icon_path("icon.ico"));
    const auto images = ico_images(ico);
    const std::vector<std::uint32_t> expected_sizes{32, 16, 24, 48, 64, 256};
    // ASSERT rather than EXPECT, so images[0] below is known to exist.
    ASSERT_EQ(images.size(), expected_sizes.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(images[i].size, expected_sizes[i]);
        const auto decoded = decode_png(images[i].png);
        ASSERT_TRUE(decoded) << "not an 8-bit RGBA PNG";
        EXPECT_EQ(decoded->width, expected_sizes[i]);
        EXPECT_EQ(decoded->height, expected_sizes[i]);
        EXPECT_EQ(first_translucent_pixel(decoded->pixels), -1);
    }
    // Byte for byte, so the group's 32 px image and the window icon cannot drift apart.
    EXPECT_EQ(images[0].png, read_file(icon_path("32x32.png")));
}

TEST(IconFiles, PackagedPngsHaveTheirSizesAndStayOpaque) {
    const std::vector<std::pair<std::string, std::uint32_t>> files{
        {"16x16.png", 16}, {"24x24.png", 24},    {"32x32.png", 32},    {"48x48.png", 48},
        {"64x64.png", 64}, {"128x128.png", 128}, {"256x256.png", 256}, {"128x128@2x.png", 256},
    };
    for (const auto& [name, size] : files) {
        SCOPED_TRACE(name);
        const auto decoded = decode_png(read_file(icon_path(name)));
        ASSERT_TRUE(decoded) << "not an 8-bit RGBA PNG";
        EXPECT_EQ(decoded->width, size);
        EXPECT_EQ(decoded->height, size);
        EXPECT_EQ(first_translucent_pixel(decoded->pixels), -1);
    }
}

// An ICNS file is the tag "icns" and a big-endian total length, followed by elements, each with a
// 4-byte type, a big-endian length that includes this 8-byte header, and a PNG.
TEST(IconFiles, IcnsElementsAreSizedPngs) {
    const auto icns = read_file(icon_path("icon.icns"));
    ASSERT_GE(icns.size(), 8u);
    ASSERT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
    ASSERT_EQ(be32(icns, 4), icns.size());
    const std::vector<std::pair<std::string, std::uint32_t>> sizes{
        {"icp4", 16},  {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256},
        {"ic09", 512}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512},
    };
    std::size_t at = 8;
    std::size_t seen = 0;
    while (at < icns.size()) {
        // Each element's 8-byte header must lie inside the file before its type and length are
        // read.
        ASSERT_LE(at + 8, icns.size());
        const std::string type(icns.begin() + static_cast<long>(at),
                               icns.begin() + static_cast<long>(at + 4));
        const std::size_t length = be32(icns, at + 4);
        // A length below 8 would not cover the element's own header, and a length of 0 would leave
        // at unchanged and loop forever.
        ASSERT_GE(length, 8u) << type;
        ASSERT_LE(at + length, icns.size()) << type;
        const auto it = std::find_if(sizes.begin(), sizes.end(),
                                     [&](const auto& s) { return s.first == type; });
        ASSERT_NE(it, sizes.end()) << "unexpected element " << type;
        // The PNG follows the 8-byte element header, so it is length − 8 bytes long.
        const auto decoded = decode_png(std::span(icns).subspan(at + 8, length - 8));
        ASSERT_TRUE(decoded) << type << " is not an 8-bit RGBA PNG";
        EXPECT_EQ(decoded->width, it->second) << type;
        EXPECT_EQ(decoded->height, it->second) << type;
        at += length;
        ++seen;
    }
    // The number of elements read must equal the number of listed types.
    EXPECT_EQ(seen, sizes.size());
}

} // namespace
