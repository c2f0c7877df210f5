// Reads the compiled Windows resource file (.res) with a reader of our own, so that the
// executable's version record, icon group and manifest are checked on any host.

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Resource type ordinals of the Windows resource format, the US English language id, and the
// ordinal under which the icon group is expected.
constexpr std::uint16_t RT_ICON = 3;
constexpr std::uint16_t RT_VERSION = 16;
constexpr std::uint16_t RT_GROUP_ICON = 14;
constexpr std::uint16_t RT_MANIFEST = 24;
constexpr std::uint16_t LANG_EN_US = 1033;
constexpr std::uint16_t IDI_APPLICATION = 32512;

// Returns nullopt when the file cannot be opened, leaving the caller to decide how to fail.
std::optional<Bytes> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // c is 32 bits wide so it can hold a code point above U+FFFF once a surrogate pair is
        // combined.
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // A high surrogate followed by a low one combines; e.g. D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600, and ++i consumes the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // One to four bytes by range: below 0x80, 0x800, 0x10000, and above; e.g. U+00E9 becomes
        // C3 A9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Bounds-checked little-endian reader; every read fails cleanly past the end.
class Cursor {
public:
    // The cursor does not own the bytes; the span must outlive it.
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t pos() const { return pos_; }
    // Cannot underflow, since every advance checks left() first.
    std::size_t left() const { return bytes_.size() - pos_; }

    bool u16(std::uint16_t& v) {
        if (left() < 2) {
            return false;
        }
        v = static_cast<std::uint16_t>(bytes_[pos_] | bytes_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& v) {
        std::uint16_t lo = 0;
        std::uint16_t hi = 0;
        // Checking left() first keeps a failed read from consuming the low half, so the position
        // is unchanged on failure.
        if (left() < 4 || !u16(lo) || !u16(hi)) {
            return false;
        }
        v = static_cast<std::uint32_t>(lo) | static_cast<std::uint32_t>(hi) << 16;
        return true;
    }
    // A NUL-terminated UTF-16 string.
    bool wstr(std::u16string& s) {
        // On success the NUL is consumed but not stored; on failure s keeps the units read so far
        // and the position has moved past them.
        s.clear();
        for (std::uint16_t c = 0;;) {
            if (!u16(c)) {
                return false;
            }
            if (c == 0) {
                return true;
            }
            s += static_cast<char16_t>(c);
        }
    }
    // Pads to the next multiple of 4 counted from the span's start: at position 10 it skips 2, at
    // 12 it skips 0, and it fails if the padding runs past the end.
    bool align4() { return skip((4 - pos_ % 4) % 4); }
    bool skip(std::size_t n) {
        if (left() < n) {
            return false;
        }
        pos_ += n;
        return true;
    }
    bool take(std::size_t n, std::span<const std::uint8_t>& out) {
        if (left() < n) {
            return false;
        }
        // out views the cursor's bytes and stays valid only as long as they do.
        out = bytes_.subspan(pos_, n);
        pos_ += n;
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// A resource type or name: an ordinal (0xFFFF marker) or a UTF-16 string.
struct ResId {
    // Set for an ordinal id; when empty the id is the string in name, which is empty if the field
    // held only its terminator.
    std::optional<std::uint16_t> ordinal;
    std::u16string name;

    // Comparing an empty optional with a number gives false, so a named id never matches any
    // ordinal.
    bool is(std::uint16_t n) const { return ordinal == n; }
    std::string str() const {
        // Ordinals print as numbers and names in quotes, e.g. "AB" with its quotes.
        return ordinal ? std::to_string(*ordinal) : '"' + to_utf8(name) + '"';
    }
};

struct Resource {
    ResId type;
    ResId name;
    std::uint16_t language = 0;
    // A copy of the data, so a Resource outlives the buffer it was parsed from.
    Bytes data;
};

struct ResFile {
    std::vector<Resource> resources;
    std::string error; // empty when the whole file parsed

    // Returns the first match in file order, or nullptr; the language is not compared.
    const Resource* find(std::uint16_t type, std::uint16_t name) const {
        auto it = std::find_if(resources.begin(), resources.end(), [&](const Resource& r) {
            return r.type.is(type) && r.name.is(name);
        });
        return it == resources.end() ? nullptr : &*it;
    }
};

// Reads a type or name field: 0xFFFF followed by a 16-bit ordinal, or else a NUL-terminated UTF-16
// string whose first unit has already been read.
bool read_id(Cursor& c, ResId& id) {
    std::uint16_t first = 0;
    if (!c.u16(first)) {
        return false;
    }
    if (first == 0xFFFF) {
        std::uint16_t n = 0;
        if (!c.u16(n)) {
            return false;
        }
        id.ordinal = n;
        return true;
    }
    // Clears the previous value, so a reused id carries nothing over.
    id.ordinal.reset();
    id.name.clear();
    // A first word of 0 is the terminator of an empty string.
    if (first == 0) {
        return true;
    }
    std::u16string rest;
    if (!c.wstr(rest)) {
        return false;
    }
    // The first unit goes back in front of the rest, so 'A' followed by "B" gives "AB".
    id.name = static_cast<char16_t>(first) + rest;
    return true;
}

// A .res file is a run of RESOURCEHEADER records, each header and each data block padded to
// 32 bits; the first record is an empty marker (type 0, name 0, no data).
ResFile parse_res(std::span<const std::uint8_t> bytes) {
    // On the first problem, out.error is set and out is returned with the records parsed up to
    // that point.
    ResFile out;
    Cursor c(bytes);
    bool first = true;
    while (c.left() > 0) {
        const std::size_t start = c.pos();
        const std::string at = " at offset " + std::to_string(start);
        std::uint32_t data_size = 0;
        std::uint32_t header_size = 0;
        Resource r;
        std::uint32_t data_version = 0;
        std::uint16_t memory_flags = 0;
        std::uint32_t version = 0;
        std::uint32_t characteristics = 0;
        // Fields are read in header order; the align4 after the variable-length ids puts the fixed
        // fields on a 32-bit boundary. data_version, memory_flags, version and characteristics are
        // read only to advance past them.
        if (!c.u32(data_size) || !c.u32(header_size) || !read_id(c, r.type) ||
            !read_id(c, r.name) || !c.align4() || !c.u32(data_version) || !c.u16(memory_flags) ||
            !c.u16(r.language) || !c.u32(version) || !c.u32(characteristics)) {
            out.error = "truncated resource header" + at;
            return out;
        }
        // header_size must equal the bytes actually consumed, padding included. With ordinal type
        // and name that is 4 + 4 + 4 + 4 + 4 + 2 + 2 + 4 + 4 = 32.
        if (header_size != c.pos() - start) {
            out.error =
                "header size " + std::to_string(header_size) + " does not match its fields" + at;
            return out;
        }
        std::span<const std::uint8_t> data;
        if (!c.take(data_size, data)) {
            out.error = "data of " + std::to_string(data_size) + " bytes runs past the end" + at;
            return out;
        }
        // The padding after the last record may be missing.
        if (c.left() > 0 && !c.align4()) {
            out.error = "truncated padding" + at;
            return out;
        }
        // The leading record is checked but not kept among the resources.
        if (first) {
            first = false;
            if (!r.type.is(0) || !r.name.is(0) || data_size != 0) {
                out.error = "missing the empty leading record";
                return out;
            }
            continue;
        }
        r.data.assign(data.begin(), data.end());
        out.resources.push_back(std::move(r));
    }
    // An input that yields no record at all, such as zero bytes, is an error.
    if (first) {
        out.error = "empty file";
    }
    return out;
}

// One node of the version record's tree (VS_VERSIONINFO, StringFileInfo, StringTable, String,
// VarFileInfo, Var): length, value length, type (1 = text), key, value, children.
struct VersionNode {
    std::size_t length = 0; // bytes, padding after the node not included
    std::u16string key;
    std::uint16_t type = 0;
    // value views the resource's bytes, so the node tree must not outlive Resource::data.
    std::span<const std::uint8_t> value;
    std::vector<VersionNode> children;

    // First child whose key matches, or nullptr.
    const VersionNode* child(std::u16string_view k) const {
        auto it = std::find_if(children.begin(), children.end(),
                               [&](const VersionNode& n) { return n.key == k; });
        return it == children.end() ? nullptr : &*it;
    }
    // A text value up to its NUL (the count in the header may or may not include the NUL).
    std::string text() const {
        std::u16string s;
        // Pairs bytes as little-endian UTF-16; an odd trailing byte is ignored.
        for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
            const auto ch = static_cast<char16_t>(value[i] | value[i + 1] << 8);
            if (ch == 0) {
                break;
            }
            s += ch;
        }
        return to_utf8(s);
    }
};

// Nodes start 32-bit aligned relative to the start of the resource data, which is itself
// aligned in the file; `bytes` always begins at such a boundary.
std::optional<VersionNode> parse_version_node(std::span<const std::uint8_t> bytes,
                                              std::string& error, int depth = 0) {
    Cursor c(bytes);
    std::uint16_t length = 0;
    std::uint16_t value_length = 0;
    VersionNode node;
    // Caps nesting at nine levels, the root being depth 0.
    if (depth > 8) {
        error = "version tree nested too deep";
        return std::nullopt;
    }
    // length covers header, key, value and children; it must fit within bytes and at least cover
    // the 6-byte header.
    if (!c.u16(length) || !c.u16(value_length) || !c.u16(node.type) || length > bytes.size() ||
        length < 6) {
        error = "bad version node header";
        return std::nullopt;
    }
    // From here on, reads are confined to the node's own length, so a child cannot read into its
    // siblings.
    Cursor in(bytes.first(length));
    if (!in.skip(6) || !in.wstr(node.key) || !in.align4()) {
        error = "truncated version node key";
        return std::nullopt;
    }
    // For text nodes value_length counts UTF-16 units, otherwise bytes, so 6 on a text node means
    // 12 bytes. Clamping to what is left in the node tolerates a count that overshoots.
    const std::size_t value_bytes =
        std::min<std::size_t>(node.type == 1 ? value_length * 2u : value_length, in.left());
    if (!in.take(value_bytes, node.value)) {
        error = "truncated version node value";
        return std::nullopt;
    }
    node.length = length;
    // Children follow, each 32-bit aligned; the loop ends when the node is used up or the padding
    // would run past its length.
    while (in.align4() && in.left() > 0) {
        // The child's span starts at its own offset inside this node's bytes, so its own alignment
        // stays relative to an aligned start.
        auto child = parse_version_node(bytes.first(length).subspan(in.pos()), error, depth + 1);
        if (!child) {
            return std::nullopt;
        }
        in.skip(child->length); // within bounds: the child checked its length against them
        node.children.push_back(std::move(*child));
    }
    return node;
}

// Span variants of the byte readers, without bounds checks; callers verify sizes first.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

// Elements of an XML document with their attributes, read with GLib's markup parser.
struct XmlElement {
    std::string name; // without a namespace prefix
    // The local name of the enclosing element, empty for the root.
    std::string parent;
    std::map<std::string, std::string> attributes;
};

// Returns every element in document order with its parent's local name, or nullopt with GLib's
// message in error.
std::optional<std::vector<XmlElement>> parse_xml(std::string_view text, std::string& error) {
    struct State {
        std::vector<XmlElement> elements;
        std::vector<std::string> stack;
    } state;
    GMarkupParser parser{};
    parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar** attr_names,
                              const gchar** attr_values, gpointer user, GError**) {
        auto* s = static_cast<State*>(user);
        std::string_view local(name);
        // Keeps only what follows the first colon, so "ns:trustInfo" becomes "trustInfo".
        if (auto colon = local.find(':'); colon != std::string_view::npos) {
            local.remove_prefix(colon + 1);
        }
        XmlElement e{std::string(local), s->stack.empty() ? "" : s->stack.back(), {}};
        // GLib passes attribute names and values as parallel arrays, the names array ending in
        // nullptr.
        for (std::size_t i = 0; attr_names[i] != nullptr; ++i) {
            e.attributes[attr_names[i]] = attr_values[i];
        }
        // The stack holds the open elements so each child can name its parent; end_element pops
        // it.
        s->stack.push_back(e.name);
        s->elements.push_back(std::move(e));
    };
    parser.end_element = [](GMarkupParseContext*, const gchar*, gpointer user, GError**) {
        static_cast<State*>(user)->stack.pop_back();
    };
    std::unique_ptr<GMarkupParseContext, decltype(&g_markup_parse_context_free)> ctx(
        g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &state, nullptr),
        &g_markup_parse_context_free);
    GError* raw_error = nullptr;
    // The && skips end_parse after a failed parse; end_parse is what reports a document that ends
    // with elements still open.
    const bool ok = g_markup_parse_context_parse(ctx.get(), text.data(),
                                                 static_cast<gssize>(text.size()), &raw_error) &&
                    g_markup_parse_context_end_parse(ctx.get(), &raw_error);
    // Takes ownership of the GError, if any, so it is freed on both paths.
    std::unique_ptr<GError, decltype(&g_error_free)> owned_error(raw_error, &g_error_free);
    if (!ok) {
        error = owned_error ? owned_error->message : "XML parse error";
        return std::nullopt;
    }
    return std::move(state.elements);
}

// Loads and parses the .res file before each test; every test is skipped when the build defined no
// OVN_WINRES_FILE.
class WinRes : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef OVN_WINRES_FILE
        GTEST_SKIP() << "no resource compiler (x86_64-w64-mingw32-windres) was found, so the "
                        ".res file was not built";
#else
        auto bytes = read_file(OVN_WINRES_FILE);
        ASSERT_TRUE(bytes) << "cannot read " << OVN_WINRES_FILE;
        raw_ = std::move(*bytes);
        res_ = parse_res(raw_);
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_EQ(res_.error, "") << OVN_WINRES_FILE;
#endif
    }

    // A missing resource adds a non-fatal failure and returns a shared empty Resource, so the test
    // goes on and its later size checks fail.
    const Resource& get(std::uint16_t type, std::uint16_t name) {
        const Resource* r = res_.find(type, name);
        if (r == nullptr) {
            ADD_FAILURE() << "no resource of type " << type << " and id " << name;
            static const Resource none;
            return none;
        }
        return *r;
    }

    // The raw bytes are kept for the damage test, which cuts and alters copies of them.
    Bytes raw_;
    ResFile res_;
};

TEST_F(WinRes, EveryResourceIsUsEnglishAndOfAnExpectedKind) {
    ASSERT_FALSE(res_.resources.empty());
    std::map<std::uint16_t, int> per_type;
    for (const Resource& r : res_.resources) {
        EXPECT_EQ(r.language, LANG_EN_US) << "type " << r.type.str() << " id " << r.name.str();
        // A named type stops the test, since it cannot be counted by ordinal.
        ASSERT_TRUE(r.type.ordinal) << "named type " << r.type.str();
        ++per_type[*r.type.ordinal];
    }
    const std::map<std::uint16_t, int> expected{
        {RT_ICON, 6}, {RT_GROUP_ICON, 1}, {RT_VERSION, 1}, {RT_MANIFEST, 1}};
    EXPECT_EQ(per_type, expected);
}

TEST_F(WinRes, VersionRecordCarriesTheProductIdentity) {
    const Resource& r = get(RT_VERSION, 1);
    std::string error;
    // The whole version resource is a single root node.
    auto root = parse_version_node(r.data, error);
    ASSERT_TRUE(root) << error;
    EXPECT_EQ(to_utf8(root->key), "VS_VERSION_INFO");

    const auto& fixed = root->value;
    // The fixed part of the version info is 52 bytes; its first word is the fixed-info signature.
    ASSERT_EQ(fixed.size(), 52u);
    EXPECT_EQ(le32(fixed, 0), 0xFEEF04BDu);
    // File and product version as (major << 16 | minor, patch << 16 | build).
    EXPECT_EQ(le32(fixed, 8), 0x00010002u);
    // 0x00010002 and 0 read as major 1, minor 2, patch 0, build 0, matching the "1.2.0" strings
    // below.
    EXPECT_EQ(le32(fixed, 12), 0x00000000u);
    EXPECT_EQ(le32(fixed, 16), 0x00010002u);
    EXPECT_EQ(le32(fixed, 20), 0x00000000u);
    // The word at offset 36 is the file type.
    EXPECT_EQ(le32(fixed, 36), 1u) << "file type: application";

    const VersionNode* strings = root->child(u"StringFileInfo");
    ASSERT_NE(strings, nullptr);
    ASSERT_EQ(strings->children.size(), 1u);
    const VersionNode& table = strings->children[0];
    // The key is language and code page in hex, 0409 and 04B0 (1200), the same pair as the
    // Translation value checked below.
    EXPECT_EQ(to_utf8(table.key), "040904B0");
    std::map<std::string, std::string> values;
    for (const VersionNode& s : table.children) {
        EXPECT_EQ(s.type, 1) << to_utf8(s.key) << " is not text";
        // Keys and values are compared as UTF-8, so the expected map can use plain literals.
        values[to_utf8(s.key)] = s.text();
    }
    const std::map<std::string, std::string> expected{
        {"CompanyName", "Brisvale"},
        {"FileDescription", "OVN Virizide Der"},
        {"FileVersion", "1.2.0"},
        {"InternalName", "ovn-virizide-der"},
        {"OriginalFilename", "ovn-virizide-der.exe"},
        {"ProductName", "OVN Virizide Der"},
        {"ProductVersion", "1.2.0"},
    };
    EXPECT_EQ(values, expected);

    const VersionNode* vars = root->child(u"VarFileInfo");
    ASSERT_NE(vars, nullptr);
    const VersionNode* translation = vars->child(u"Translation");
    ASSERT_NE(translation, nullptr);
    // Translation is a 16-bit language id followed by a 16-bit code page.
    ASSERT_EQ(translation->value.size(), 4u);
    EXPECT_EQ(le16(translation->value, 0), 0x0409);
    EXPECT_EQ(le16(translation->value, 2), 1200);
}

TEST_F(WinRes, IconGroupHoldsSixPngImagesInOrder) {
    const Resource& group = get(RT_GROUP_ICON, IDI_APPLICATION);
    const auto& g = group.data;
    // The header matches the ICO one, but each entry is 14 bytes and ends in a 16-bit resource id
    // instead of a file offset, so six images take 6 + 84 = 90 bytes.
    ASSERT_GE(g.size(), 6u);
    EXPECT_EQ(le16(g, 0), 0);
    EXPECT_EQ(le16(g, 2), 1) << "resource type: icon";
    const std::array<std::uint32_t, 6> sizes{32, 16, 24, 48, 64, 256};
    ASSERT_EQ(le16(g, 4), sizes.size());
    ASSERT_EQ(g.size(), 6 + 14 * sizes.size());

    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i) + " of " + std::to_string(sizes[i]) + " px");
        const std::size_t e = 6 + 14 * i;
        const std::uint32_t px = sizes[i];
        // 256 % 256 = 0, the value stored for a 256 px side.
        EXPECT_EQ(g[e], px % 256) << "width (0 stands for 256)";
        EXPECT_EQ(g[e + 1], px % 256) << "height";
        EXPECT_EQ(le16(g, e + 6), 32) << "bits per pixel";
        // The entry's id names a separate RT_ICON resource that holds the image bytes.
        const std::uint16_t id = le16(g, e + 12);
        const Resource& icon = get(RT_ICON, id);
        const auto& png = icon.data;
        EXPECT_EQ(le32(g, e + 8), png.size()) << "byte count in the group";

        static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P',  'N',  'G',
                                                               '\r', '\n', 0x1A, '\n'};
        // 33 bytes cover the 8-byte signature and the IHDR chunk: 4 length, 4 type, 13 data and 4
        // CRC bytes.
        ASSERT_GE(png.size(), 33u);
        EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
        EXPECT_EQ(be32(png, 8), 13u) << "IHDR length";
        EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
        // IHDR data starts at byte 16: width, height, then bit depth at 24 and colour type at 25.
        EXPECT_EQ(be32(png, 16), px) << "PNG width";
        EXPECT_EQ(be32(png, 20), px) << "PNG height";
        EXPECT_EQ(png[24], 8) << "bit depth";
        EXPECT_EQ(png[25], 6) << "colour type RGBA";

        if (px == 32) {
            // The same picture as the default window icon, which is decoded from this file.
            auto file = read_file(std::string(OVN_SOURCE_DIR) + "/icons/32x32.png");
            ASSERT_TRUE(file) << "icons/32x32.png is missing";
            EXPECT_TRUE(*file == png) << "the 32-px image differs from icons/32x32.png";
        }
    }
}

TEST_F(WinRes, ManifestDependsOnCommonControlsSixOnly) {
    const Resource& r = get(RT_MANIFEST, 1);
    const std::string text(r.data.begin(), r.data.end());
    std::string error;
    auto elements = parse_xml(text, error);
    ASSERT_TRUE(elements) << error;
    ASSERT_FALSE(elements->empty());
    // The first element in document order is the root.
    EXPECT_EQ(elements->front().name, "assembly");

    std::vector<const XmlElement*> identities;
    int dependencies = 0;
    for (const XmlElement& e : *elements) {
        // The bool adds 1 for each dependentAssembly element.
        dependencies += e.name == "dependentAssembly";
        // Only identities directly inside a dependentAssembly count; the manifest's own identity
        // under assembly does not.
        if (e.name == "assemblyIdentity" && e.parent == "dependentAssembly") {
            identities.push_back(&e);
        }
        // None of these elements may appear anywhere, at any depth.
        for (const char* forbidden : {"requestedExecutionLevel", "trustInfo", "dpiAware",
                                      "dpiAwareness", "supportedOS", "compatibility"}) {
            EXPECT_NE(e.name, forbidden);
        }
    }
    EXPECT_EQ(dependencies, 1);
    ASSERT_EQ(identities.size(), 1u);
    const std::map<std::string, std::string> expected{
        {"type", "win32"},      {"name", "Microsoft.Windows.Common-Controls"},
        {"version", "6.0.0.0"}, {"processorArchitecture", "*"},
        {"language", "*"},      {"publicKeyToken", "6595b64144ccf1df"},
    };
    // The attribute maps are compared whole, so an extra or missing attribute fails.
    EXPECT_EQ(identities[0]->attributes, expected);
}

// A damaged file ends in an error and never in a read past the end (run under ASan too).
TEST_F(WinRes, ReaderRejectsDamagedFiles) {
    // Parses every proper prefix of the file, from empty up to one byte short.
    for (std::size_t n = 0; n < raw_.size(); ++n) {
        ResFile cut = parse_res(std::span(raw_).first(n));
        // Only a cut in the last record's padding leaves every record whole.
        if (cut.error.empty() && cut.resources.size() == res_.resources.size()) {
            // A parse of every record without error is allowed only when n is within 3 bytes of
            // the end, a cut that removes at most the trailing padding.
            EXPECT_GE(n + 3, raw_.size()) << "cut at " << n;
        }
    }
    Bytes bad = raw_;
    bad[32 + 4] = 0xFF; // header size of the first real record
    // A header size that disagrees with the fields read must be reported.
    EXPECT_NE(parse_res(bad).error, "");

    const Resource& version = get(RT_VERSION, 1);
    // Each prefix of the version record, its length field rewritten to claim exactly n bytes; the
    // result is not checked, only that parsing stays within bounds.
    for (std::size_t n = 0; n < version.data.size(); ++n) {
        std::string error;
        Bytes copy(version.data.begin(), version.data.end());
        copy[0] = static_cast<std::uint8_t>(n); // claimed length
        copy[1] = static_cast<std::uint8_t>(n >> 8);
        parse_version_node(std::span(copy).first(n), error);
    }

    // A record with named type and name, as other resource compilers write them.
    const Bytes named{0, 0, 0, 0, 32, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      // data size 2, header size 36; type "AB", name "C", language 1033
                      2, 0, 0, 0, 36, 0, 0, 0, 'A', 0, 'B', 0, 0, 0, 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0x30, 0, 9, 4, 0, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'};
    // The leading marker has ordinal ids, header 32; the second record's string ids take 6 and 4
    // bytes, so its fixed fields start at 20 after padding and its header is 36.
    ResFile parsed = parse_res(named);
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.resources.size(), 1u);
    EXPECT_EQ(parsed.resources[0].type.str(), "\"AB\"");
    EXPECT_EQ(parsed.resources[0].name.str(), "\"C\"");
    // The language bytes 9, 4 read little-endian give 0x0409, that is 1033.
    EXPECT_EQ(parsed.resources[0].language, LANG_EN_US);
    EXPECT_EQ(parsed.resources[0].data, (Bytes{'h', 'i'}));
}

} // namespace
