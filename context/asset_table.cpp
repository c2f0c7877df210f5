#include "context/asset_table.hpp"

#include "context/asset_data.hpp"

#include <brotli/decode.h>

#include <memory>

namespace ovn {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept {
        BrotliDecoderDestroyInstance(state);
    }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

} // namespace

std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stream) {
    const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(stream.size());
    const std::uint8_t* next_in = stream.data();
    std::size_t avail_in = stream.size();
    for (;;) {
        // Decode straight into the buffer's spare room, growing it whenever the decoder asks.
        if (out.size() == out.capacity())
            out.reserve(out.capacity() < 1024 ? 1024 : out.capacity() * 2);
        const std::size_t used = out.size();
        out.resize(out.capacity());
        std::uint8_t* next_out = out.data() + used;
        std::size_t avail_out = out.size() - used;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.resize(out.size() - avail_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (avail_in != 0)
                return std::nullopt; // bytes after the end of the stream
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: // all input used: the stream ends early
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
        return std::nullopt;
    }
}

void AssetTable::prepare(casement::App& /*app*/) {}

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view key) const {
    const auto* stored = pages.get(key);
    if (!stored)
        return std::nullopt;
    // Decoded anew on every call: the table keeps no decoded copy.
    return decode_brotli(*stored);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
AssetTable::all_entries() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
    out.reserve(pages.entries.size());
    for (const auto& entry : pages.entries)
        out.emplace_back(entry.key, entry.value);
    return out;
}

std::vector<casement::CspHash> AssetTable::security_hashes(std::string_view key) const {
    std::vector<casement::CspHash> out(global_security_hashes.begin(),
                                       global_security_hashes.end());
    if (const auto* own = page_security_hashes.get(key))
        out.insert(out.end(), own->begin(), own->end());
    return out;
}

AssetTable make_asset_table() noexcept {
    const StoredPages pages = detail::generated_pages();
    // No content-security policy is configured, so both hash lists stay empty; the empty map
    // shares the pages' seed.
    return AssetTable(pages, {}, PageSecurityHashes{{}, {}, pages.seed});
}

} // namespace ovn
