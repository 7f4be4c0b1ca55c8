// Fuzzes the strict base64 reader: any text gives bytes or Malformed, never
// a crash; text that reads is the one text of its bytes (white space at the
// ends aside); and any bytes written read back unchanged.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/crypto/base64.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto bytes = zelm::crypto::b64_decode(in)) {
    const std::string again = zelm::crypto::b64_encode(*bytes);
    const std::size_t at = in.find(again);
    require(at != std::string_view::npos);
    // Only white space around it.
    require(in.substr(0, at).find_first_not_of(" \t\r\n\f\v") == std::string_view::npos);
    require(in.substr(at + again.size()).find_first_not_of(" \t\r\n\f\v") == std::string_view::npos);
  }
  const zelm::crypto::ByteView raw(data, size);
  auto back = zelm::crypto::b64_decode(zelm::crypto::b64_encode(raw));
  require(back && back->size() == size && std::equal(back->begin(), back->end(), data));
  return 0;
}
