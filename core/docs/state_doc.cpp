#include "core/docs/state_doc.h"

#include "core/docs/doc_io.h"

namespace zelm::docs {

Result<StateDoc, json::JsonError> parse_state_doc(std::string_view bytes) {
  return json::parse<StateDoc>(bytes);
}

std::string serialize_state_doc(const StateDoc& doc) { return json::to_compact(doc); }

std::string state_doc_pretty(const StateDoc& doc) { return json::to_pretty(doc); }

Result<void, store::StorageError> save_state_doc(const store::Path& store_dir, const StateDoc& doc) {
  return save_doc(store_dir, store::kStateFile, doc);
}

}  // namespace zelm::docs
