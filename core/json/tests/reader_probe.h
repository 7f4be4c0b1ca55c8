// For tests and the fuzzer: the reader's skip with or without its quick
// skipper, so the two can be compared on the same bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json/reader.h"

namespace zelm::json {

struct ReaderProbe {
  // Skips the next value; `quick` off: the full skipper at every level.
  static bool skip(Reader& r, bool quick) {
    r.quick_skip_ = quick;
    return r.skip_value();
  }
  static std::size_t offset(const Reader& r) { return r.offset(); }
};

// Whether both skippers agree on the input: the same outcome, the same
// position after it, the same error; and the same for what follows.
inline bool skippers_agree(std::string_view in) {
  Reader quick(in), full(in);
  const bool a = ReaderProbe::skip(quick, true);
  const bool b = ReaderProbe::skip(full, false);
  if (a != b || ReaderProbe::offset(quick) != ReaderProbe::offset(full)) return false;
  if (!a) {
    return quick.error().message == full.error().message && quick.error().pos == full.error().pos;
  }
  const bool fa = quick.finish();
  const bool fb = full.finish();
  return fa == fb && (fa || quick.error().message == full.error().message);
}

}  // namespace zelm::json
