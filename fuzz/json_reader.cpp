// Fuzzes the JSON reader: any bytes give a value or an error with a position
// inside the input, never a crash. For a value, the written forms read back
// to the same value, and reading through the generic value agrees with
// reading from bytes; skipping a value quickly or fully ends at the same
// place with the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/local_doc.h"
#include "core/docs/peers_doc.h"
#include "core/docs/state_doc.h"
#include "core/json/record.h"
#include "core/json/tests/reader_probe.h"
#include "core/json/value.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check_position(const zelm::json::JsonError& e, std::string_view in) {
  require(!e.message.empty());
  require(e.pos.line >= 1 && e.pos.column <= in.size());
}

template <class T>
void check_record(std::string_view in, const zelm::Result<zelm::json::Value, zelm::json::JsonError>& value) {
  auto doc = zelm::json::parse<T>(in);
  if (doc) {
    const std::string compact = zelm::json::to_compact(*doc);
    const std::string pretty = zelm::json::to_pretty(*doc);
    auto a = zelm::json::parse<T>(compact);
    auto b = zelm::json::parse<T>(pretty);
    require(a && *a == *doc && b && *b == *doc);
    require(zelm::json::to_compact(*a) == compact);
  } else {
    check_position(doc.error(), in);
  }
  if (!value) {
    // What is not JSON is no record either. The one exception: a lone
    // surrogate escape is well-formed JSON that the generic value (which
    // reads everything) refuses, while a record skips it in a value or
    // key it does not read.
    require(!doc || value.error().message == zelm::json::msg::kInvalidCodePoint);
    return;
  }
  auto via = zelm::json::from_value<T>(*value);
  require(via.ok() == doc.ok());
  if (via) {
    require(*via == *doc);
  } else {
    require(via.error().message == doc.error().message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto value = zelm::json::parse_value(in);
  if (value) {
    std::string compact;
    zelm::json::Writer w(compact, zelm::json::Style::Compact);
    zelm::json::write_generic(w, *value);
    auto again = zelm::json::parse_value(compact);
    require(again.ok());
    std::string compact2;
    zelm::json::Writer w2(compact2, zelm::json::Style::Compact);
    zelm::json::write_generic(w2, *again);
    require(compact == compact2);
  } else {
    check_position(value.error(), in);
  }
  // The quick skipper and the full one agree on every input.
  require(zelm::json::skippers_agree(in));
  check_record<zelm::docs::StateDoc>(in, value);
  check_record<zelm::docs::ConfigDoc>(in, value);
  check_record<zelm::docs::LocalDoc>(in, value);
  check_record<zelm::docs::EventsDoc>(in, value);
  check_record<zelm::docs::PeersDoc>(in, value);
  return 0;
}
