#include "core/docs/local_doc.h"

#include "core/docs/doc_io.h"

namespace zelm::docs {

Result<LocalDoc, json::JsonError> parse_local_doc(std::string_view bytes) {
  return json::parse<LocalDoc>(bytes);
}

std::string serialize_local_doc(const LocalDoc& doc) { return json::to_compact(doc); }

std::string local_doc_pretty(const LocalDoc& doc) { return json::to_pretty(doc); }

Result<std::optional<LocalDoc>, store::StorageError> load_local_doc(const store::StoreReader& reader) {
  return load_doc<LocalDoc>(reader, store::kLocalFile);
}

Result<void, store::StorageError> save_local_doc(const store::Path& store_dir, const LocalDoc& doc) {
  return save_doc(store_dir, store::kLocalFile, doc);
}

}  // namespace zelm::docs
