// The reading and writing pattern every document file shares: read the file
// whole (missing file or folder: absent), read it by the record rules
// (failure: Corrupt with the reader's full error text); write the stored
// (pretty) form and replace the file atomically.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/record.h"
#include "core/store/store.h"
#include "platform/result.h"

namespace zelm::docs {

template <class T>
Result<std::optional<T>, store::StorageError> load_doc(const store::StoreReader& reader,
                                                       std::string_view name) {
  auto bytes = reader.read(name);
  if (!bytes) return Err(std::move(bytes.error()));
  if (!*bytes) return std::optional<T>{};
  auto doc = json::parse<T>(**bytes);
  if (!doc) return Err(store::StorageError::corrupt(reader.path() / name, doc.error().text()));
  return std::optional<T>(std::move(*doc));
}

template <class T>
Result<void, store::StorageError> save_doc(const store::Path& store_dir, std::string_view name,
                                           const T& doc) {
  return store::store_atomic(store_dir, name, json::to_pretty(doc));
}

}  // namespace zelm::docs
