// Fuzzes every document and status record type through the record layer,
// as docs_check reads them: the first byte picks the type, the rest is the
// file. Any bytes give "ok ..." or "error ..." and never a crash; what is
// read writes a compact form that reads back to itself and is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/docs/check.h"
#include "core/unicode/utf8.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto types = zelm::docs::checkable_types();
  if (size == 0) return 0;
  const std::string_view type = types[data[0] % types.size()];
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto line = zelm::docs::check_document(type, in);
  require(line.has_value());
  if (line->starts_with("ok ")) {
    const std::string compact = line->substr(3);
    require(zelm::unicode::is_valid_utf8(compact));
    require(zelm::docs::check_document(type, compact) == line);
  } else {
    require(line->starts_with("error ") && line->size() > 6);
  }
  return 0;
}
