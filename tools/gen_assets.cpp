// Build-time generator of the application's page table.
//
//   gen_assets OUTPUT.cpp KEY FILE [KEY FILE]...
//
// Compresses each FILE with Brotli (quality 11, 22-bit window), lays the entries out as a
// hash-and-displace perfect-hash map keyed by KEY, and writes a C++ source that defines
// ovn::detail::generated_pages() over constant arrays. Every stream is decoded again here and
// every key looked up through the run-time lookup code, so a bad table fails the build rather
// than the program.

#include "casement/core/perfect_hash.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using casement::Displacement;
using Bytes = std::vector<std::uint8_t>;

// First seed tried; with a single page it is the one the table keeps.
constexpr std::uint64_t FIRST_SEED = 0xe207de9eb6020399ULL;
constexpr int QUALITY = 11;
constexpr int WINDOW_BITS = 22;
// Keys per bucket on average, as hash-and-displace layouts usually choose.
constexpr std::size_t BUCKET_LOAD = 5;
constexpr int MAX_SEEDS = 1000;

struct Page {
    std::string key;
    Bytes compressed;
};

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes compress(const Bytes& input) {
    Bytes out(BrotliEncoderMaxCompressedSize(input.size()));
    std::size_t size = out.size();
    if (out.empty() || !BrotliEncoderCompress(QUALITY, WINDOW_BITS, BROTLI_MODE_TEXT, input.size(),
                                              input.data(), &size, out.data()))
        throw std::runtime_error("Brotli compression failed");
    out.resize(size);
    return out;
}

std::optional<Bytes> decompress(const Bytes& input) {
    using State = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
    State state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
                &BrotliDecoderDestroyInstance);
    if (!state)
        return std::nullopt;
    Bytes out;
    const std::uint8_t* next_in = input.data();
    std::size_t avail_in = input.size();
    for (;;) {
        std::uint8_t chunk[4096];
        std::uint8_t* next_out = chunk;
        std::size_t avail_out = sizeof chunk;
        const auto r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                     &next_out, nullptr);
        out.insert(out.end(), chunk, next_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS)
            return avail_in == 0 ? std::optional(out) : std::nullopt;
        if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            return std::nullopt;
    }
}

// The window size a stream declares in its first bits (RFC 7932, section 9.2); 0 for the
// large-window extension, which the run-time decoder does not accept.
int declared_window_bits(const Bytes& stream) {
    if (stream.empty())
        return 0;
    const unsigned b = stream[0];
    if ((b & 1) == 0)
        return 16;
    const unsigned n = (b >> 1) & 7;
    if (n != 0)
        return 17 + static_cast<int>(n);
    const unsigned m = (b >> 4) & 7;
    return m == 1 ? 0 : (m == 0 ? 17 : 8 + static_cast<int>(m));
}

std::uint64_t next_seed(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

struct Layout {
    std::uint64_t seed = 0;
    std::vector<Displacement> displacements;
    std::vector<std::size_t> slot_of; // page index -> entry index
};

// One attempt with a given seed: fills the buckets largest first, each with the smallest
// displacement that puts all its keys into free, distinct slots.
std::optional<Layout> try_layout(const std::vector<Page>& pages, std::uint64_t seed) {
    const std::size_t n = pages.size();
    const std::size_t bucket_count = (n + BUCKET_LOAD - 1) / BUCKET_LOAD;
    std::vector<casement::PerfectHashParts> parts;
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) {
        parts.push_back(casement::perfect_hash_parts(pages[i].key, seed));
        buckets[parts.back().g % bucket_count].push_back(i);
    }
    std::vector<std::size_t> order(bucket_count);
    for (std::size_t b = 0; b < bucket_count; ++b)
        order[b] = b;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    Layout layout{seed, std::vector<Displacement>(bucket_count), std::vector<std::size_t>(n)};
    std::vector<bool> taken(n, false);
    for (const std::size_t b : order) {
        bool placed = buckets[b].empty();
        for (std::uint32_t d1 = 0; !placed && d1 < n; ++d1) {
            for (std::uint32_t d2 = 0; !placed && d2 < n; ++d2) {
                const Displacement d{d1, d2};
                std::set<std::size_t> slots;
                for (const std::size_t i : buckets[b]) {
                    const std::size_t slot = casement::perfect_hash_displace(parts[i], d) % n;
                    if (taken[slot] || !slots.insert(slot).second)
                        break;
                }
                if (slots.size() != buckets[b].size())
                    continue;
                layout.displacements[b] = d;
                for (const std::size_t i : buckets[b]) {
                    const std::size_t slot = casement::perfect_hash_displace(parts[i], d) % n;
                    taken[slot] = true;
                    layout.slot_of[i] = slot;
                }
                placed = true;
            }
        }
        if (!placed)
            return std::nullopt;
    }
    return layout;
}

Layout lay_out(const std::vector<Page>& pages) {
    if (pages.empty())
        return {FIRST_SEED, {}, {}};
    std::uint64_t seed = FIRST_SEED;
    for (int attempt = 0; attempt < MAX_SEEDS; ++attempt, seed = next_seed(seed)) {
        if (auto layout = try_layout(pages, seed))
            return *layout;
    }
    throw std::runtime_error("no perfect-hash layout found");
}

// A C++ string literal for arbitrary bytes (octal escapes cannot swallow the next character).
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f || c == '?') {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string hex_u64(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%016llxULL", static_cast<unsigned long long>(v));
    return buf;
}

std::string emit(const std::vector<Page>& pages, const Layout& layout) {
    std::ostringstream o;
    o << "// Generated by gen_assets from the application's pages. Do not edit.\n\n"
      << "#include \"context/asset_data.hpp\"\n\n"
      << "namespace ovn::detail {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Bytes& bytes = pages[i].compressed;
        o << "// " << pages[i].key << ": " << bytes.size() << " bytes of Brotli\n"
          << "constexpr std::uint8_t page_" << i << "[] = {";
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            o << (k % 12 == 0 ? "\n   " : "") << ' ' << "0x" << std::hex
              << (bytes[k] < 16 ? "0" : "") << static_cast<unsigned>(bytes[k]) << std::dec << ',';
        }
        o << "\n};\n\n";
    }
    if (!pages.empty()) {
        o << "constexpr casement::Displacement displacements[] = {\n";
        for (const Displacement& d : layout.displacements)
            o << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
        o << "};\n\n";
        std::vector<std::size_t> page_at(pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i)
            page_at[layout.slot_of[i]] = i;
        o << "constexpr casement::PerfectHashEntry<std::span<const std::uint8_t>> entries[] = {\n";
        for (const std::size_t i : page_at)
            o << "    {" << literal(pages[i].key) << ", page_" << i << "},\n";
        o << "};\n\n";
    }
    o << "} // namespace\n\n"
      << "casement::PerfectHashMap<std::span<const std::uint8_t>> generated_pages() noexcept {\n";
    if (pages.empty())
        o << "    return {{}, {}, " << hex_u64(layout.seed) << "};\n";
    else
        o << "    return {displacements, entries, " << hex_u64(layout.seed) << "};\n";
    o << "}\n\n} // namespace ovn::detail\n";
    return o.str();
}

// Looks every key up the way the program will and checks it lands on its own entry.
void verify(const std::vector<Page>& pages, const Layout& layout) {
    std::vector<casement::PerfectHashEntry<int>> entries(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i)
        entries[layout.slot_of[i]] = {pages[i].key, static_cast<int>(i)};
    const casement::PerfectHashMap<int> map{layout.displacements, entries, layout.seed};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const int* found = map.get(pages[i].key);
        if (!found || *found != static_cast<int>(i))
            throw std::runtime_error("layout misses key " + pages[i].key);
    }
}

void write_if_changed(const std::filesystem::path& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in && std::string(std::istreambuf_iterator<char>(in), {}) == text)
            return;
    }
    const auto tmp = std::filesystem::path(path.string() + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            throw std::runtime_error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, path);
}

int run(int argc, char** argv) {
    if (argc < 2 || argc % 2 != 0) {
        std::cerr << "usage: gen_assets OUTPUT.cpp KEY FILE [KEY FILE]...\n";
        return 2;
    }
    std::vector<Page> pages;
    std::set<std::string> keys;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (!keys.insert(key).second)
            throw std::runtime_error("duplicate key " + key);
        const Bytes source = read_file(argv[i + 1]);
        Bytes stream = compress(source);
        if (declared_window_bits(stream) != WINDOW_BITS)
            throw std::runtime_error("stream for " + key + " does not declare a 22-bit window");
        if (decompress(stream) != source)
            throw std::runtime_error("stream for " + key + " does not decode to its page");
        pages.push_back({key, std::move(stream)});
    }
    const Layout layout = lay_out(pages);
    verify(pages, layout);
    write_if_changed(argv[1], emit(pages, layout));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "gen_assets: " << e.what() << '\n';
        return 1;
    }
}
