#include "core/docs/peers_doc.h"

#include "core/docs/doc_io.h"

namespace zelm::docs {

Result<PeersDoc, json::JsonError> parse_peers_doc(std::string_view bytes) {
  return json::parse<PeersDoc>(bytes);
}

std::string peers_doc_pretty(const PeersDoc& doc) { return json::to_pretty(doc); }

Result<std::optional<PeersDoc>, store::StorageError> load_peers_doc(const store::StoreReader& reader) {
  return load_doc<PeersDoc>(reader, store::kPeersFile);
}

Result<void, store::StorageError> save_peers_doc(const store::Path& store_dir, const PeersDoc& doc) {
  return save_doc(store_dir, store::kPeersFile, doc);
}

}  // namespace zelm::docs
