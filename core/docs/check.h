// Conformance check of one document or record text, as the docs_check tool
// prints it: the record type by name, the bytes, and one line back:
//   "ok " + the compact form the system would write
//   "error " + the reader's full error text (with its position)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::docs {

// The type names check_document knows, in a fixed order.
std::vector<std::string_view> checkable_types();

// The line (without line break) for `bytes` read as `type`; std::nullopt
// when the type is unknown.
std::optional<std::string> check_document(std::string_view type, std::string_view bytes);

}  // namespace zelm::docs
