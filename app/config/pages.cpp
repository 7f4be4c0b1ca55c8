#include "app/config/pages.h"

#include <brotli/decode.h>

namespace zelm::app {

const PageEntry* PageTable::entry(std::string_view path) const {
  for (const PageEntry& e : entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

std::optional<PageFile> PageTable::find(std::string_view path) const {
  const PageEntry* e = entry(path);
  if (e == nullptr) return std::nullopt;
  auto bytes = brotli_decompress(e->stream, e->served_size);
  if (!bytes) return std::nullopt;
  return PageFile{std::move(*bytes), e->content_type};
}

PageTable compiled_page_table() {
  return PageTable{{generated::kPageEntries, generated::kPageEntryCount},
                   generated::kAppScriptHash,
                   {InlineScriptHashes{"/index.html", {}}}};
}

std::optional<PageFile> find_page(std::string_view path) {
  return compiled_page_table().find(path);
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream,
                                                           std::size_t size) {
  // One byte more than expected, so a stream that gives too much is told
  // apart from one that fits exactly.
  std::vector<std::uint8_t> out(size + 1);
  std::size_t decoded = out.size();
  const BrotliDecoderResult r =
      BrotliDecoderDecompress(stream.size(), stream.data(), &decoded, out.data());
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
  out.resize(size);
  return out;
}

std::span<const std::uint8_t> compiled_app_icon_png() { return generated::kIcon; }

}  // namespace zelm::app
