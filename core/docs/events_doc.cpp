#include "core/docs/events_doc.h"

#include "core/docs/doc_io.h"

namespace zelm::docs {

Result<EventsDoc, json::JsonError> parse_events_doc(std::string_view bytes) {
  return json::parse<EventsDoc>(bytes);
}

std::string events_doc_pretty(const EventsDoc& doc) { return json::to_pretty(doc); }

Result<std::optional<EventsDoc>, store::StorageError> load_events_doc(const store::StoreReader& reader) {
  return load_doc<EventsDoc>(reader, store::kEventsFile);
}

Result<void, store::StorageError> save_events_doc(const store::Path& store_dir, const EventsDoc& doc) {
  return save_doc(store_dir, store::kEventsFile, doc);
}

}  // namespace zelm::docs
