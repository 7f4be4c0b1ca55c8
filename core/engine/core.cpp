#include "core/engine/core.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/local_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/account_seal.h"
#include "core/engine/diagnostics.h"
#include "core/engine/doc_load.h"
#include "core/engine/lookups.h"
#include "core/engine/profile_input.h"
#include "core/engine/rules.h"
#include "core/engine/saturate.h"
#include "core/unicode/unicode.h"
#include "core/unicode/utf8.h"
#include "platform/random.h"

namespace zelm::engine {
namespace {

CoreError storage(const store::StorageError& e) { return storage_error_to_core(e); }

std::string compact_config(const docs::ConfigDoc& config) {
  std::string out;
  docs::serialize_config_doc(config, out);
  return out;
}

// The compact JSON of the local document with its clock mark left out: what
// decides whether the local document changed.
std::string local_without_clock(const docs::LocalDoc& local) {
  docs::LocalDoc copy = local;
  copy.clock.reset();
  return docs::serialize_local_doc(copy);
}

// Makes sure config.json holds exactly one live record of this device with
// this name and platform; gives whether the document changed.
// Whether a live record of this device with this name and platform exists.
bool device_listed(const std::vector<docs::DeviceRec>& devices, const std::string& device_id,
                   const std::string& name, std::string_view platform_name) {
  return std::any_of(devices.begin(), devices.end(), [&](const docs::DeviceRec& d) {
    return d.id == device_id && !d.deleted && d.name == name && d.platform == platform_name;
  });
}

bool reconcile_device(docs::ConfigDoc& config, const std::string& device_id,
                      const std::string& name, std::string_view platform_name,
                      std::int64_t now) {
  auto& devices = config.devices;
  if (device_listed(devices, device_id, name, platform_name)) return false;
  const std::int64_t stamp = stamp_above_all(devices, device_id, now);
  std::optional<std::string> sign_pub;
  auto first = std::find_if(devices.begin(), devices.end(),
                            [&](const docs::DeviceRec& d) { return d.id == device_id; });
  if (first != devices.end()) sign_pub = first->sign_pub;
  std::erase_if(devices, [&](const docs::DeviceRec& d) { return d.id == device_id; });
  docs::DeviceRec rec;
  rec.id = device_id;
  rec.name = name;
  rec.platform = std::string(platform_name);
  rec.sign_pub = std::move(sign_pub);
  rec.updated_at = stamp;
  rec.deleted = false;
  devices.push_back(std::move(rec));
  config.version = sat_inc(config.version);
  return true;
}

}  // namespace

Core::Core(store::Path storage_dir, std::string device_id, std::string device_name,
           docs::Platform platform, std::shared_ptr<Clock> clock,
           std::unique_ptr<SecretStore> secrets, std::unique_ptr<Transport> transport,
           std::function<void()> before_transaction)
    : storage_dir_(std::move(storage_dir)),
      device_id_(std::move(device_id)),
      device_name_(std::move(device_name)),
      platform_(platform),
      clock_(std::move(clock)),
      secrets_(std::move(secrets)),
      transport_(std::move(transport)),
      before_transaction_(std::move(before_transaction)) {}

Result<std::shared_ptr<Core>, CoreError> open_core(std::string_view storage_dir,
                                                   std::string_view device_name,
                                                   docs::Platform platform,
                                                   std::unique_ptr<SecretStore> secrets) {
  return open_core_with(storage_dir, device_name, platform, std::move(secrets), CoreParts{});
}

Result<std::shared_ptr<Core>, CoreError> open_core_with(std::string_view storage_dir,
                                                        std::string_view device_name,
                                                        docs::Platform platform,
                                                        std::unique_ptr<SecretStore> secrets,
                                                        CoreParts parts) {
  if (unicode::trim(storage_dir).empty()) {
    return Err(CoreError::invalid(std::string(kStorageDirEmptyText)));
  }
  // The name goes into config.json, which must stay readable.
  if (!unicode::is_valid_utf8(device_name)) {
    return Err(CoreError::invalid(fmt::format(fmt::runtime(kNotUtf8Text), "device_name")));
  }
  std::shared_ptr<Clock> clock =
      parts.clock ? std::move(parts.clock) : std::make_shared<SystemClock>();
  std::unique_ptr<Transport> transport =
      parts.transport ? std::move(parts.transport) : std::make_unique<NoopTransport>();

  const store::Path dir = os::path_from_utf8(storage_dir) / store::kStoreFolderName;
  if (auto made = store::create_store_dir(dir); !made) return Err(storage(made.error()));
  auto lock = store::lock_store(dir);
  if (!lock) return Err(storage(lock.error()));
  // The lock is released when `lock` goes, on every path below.
  (void)store::remove_temp_files(dir);

  const store::StoreReader reader(dir);
  auto local = docs::load_local_doc(reader);
  if (!local) return Err(storage(local.error()));
  docs::LocalDoc local_doc = local->has_value() ? std::move(**local) : docs::LocalDoc{};
  if (local_doc.device_id.empty()) {
    local_doc.device_id = os::new_uuid_text();
    if (auto saved = docs::save_local_doc(dir, local_doc); !saved) {
      return Err(storage(saved.error()));
    }
  }
  std::string device_id = std::move(local_doc.device_id);

  std::string name(unicode::trim(device_name));
  const std::string_view platform_name = docs::platform_name(platform);
  if (name.empty()) name = std::string(platform_name);
  // Most opens find this device listed as it is: only the device list is
  // read then, and the whole document only when it must be rewritten.
  auto listed = docs::load_config_devices(reader);
  if (!listed) return Err(storage(listed.error()));
  if (!device_listed(listed->devices, device_id, name, platform_name)) {
    auto loaded = docs::load_config_doc(reader);
    if (!loaded) return Err(storage(loaded.error()));
    docs::ConfigDoc config = loaded->has_value() ? std::move(**loaded) : docs::ConfigDoc{};
    const std::int64_t now = clock->now();
    if (reconcile_device(config, device_id, name, platform_name, now)) {
      if (auto fits = store::check_synced_bound(dir, store::kConfigFile, compact_config(config).size());
          !fits) {
        return Err(storage(fits.error()));
      }
      if (auto saved = docs::save_config_doc(dir, config); !saved) {
        return Err(storage(saved.error()));
      }
    }
  }
  store::unlock_store(*lock);

  return std::shared_ptr<Core>(new Core(dir, std::move(device_id), std::move(name), platform,
                                        std::move(clock),
                                        std::move(secrets), std::move(transport),
                                        std::move(parts.before_transaction)));
}

void set_change_listener(Core& core, ChangeCallback callback) {
  std::shared_ptr<const ChangeCallback> next;
  if (callback) next = std::make_shared<const ChangeCallback>(std::move(callback));
  std::shared_ptr<const ChangeCallback> previous;
  {
    std::lock_guard lock(core.on_change_mutex_);
    previous = std::exchange(core.on_change_, std::move(next));
  }
  // `previous` may be the callback running right now; it stays alive through
  // the caller's own reference and is dropped here otherwise, outside the mutex.
}

void notify_change(Core& core) {
  std::shared_ptr<const ChangeCallback> callback;
  {
    std::lock_guard lock(core.on_change_mutex_);
    callback = core.on_change_;
  }
  if (callback) (*callback)();
}

void publish_sealed(Core& core, std::string_view account_id, BlobKind kind,
                    std::uint64_t version, std::string_view json) {
  auto sealed = seal_for_publish(core, account_id, kind, version, json);
  if (!sealed) return;
  if (!*sealed) {
    diagnostic(std::string(kDiagEncryptFailed) + sealed->error());
    return;
  }
  SealedBlob blob{kind, version, std::move(sealed->value())};
  if (auto published = core.transport().publish(blob); !published) {
    diagnostic(fmt::format(fmt::runtime(kDiagTransportPublishFailed), core.transport().name(),
                           published.error().text()));
  }
}

Result<docs::DocSet, CoreError> load_docs(const Core& core) {
  return load_doc_set(core.storage_dir(), core.device_id(), core.clock());
}

Result<std::vector<std::string>, CoreError> run_transaction(
    Core& core, const std::function<void(docs::DocSet&)>& op) {
  if (core.before_transaction()) core.before_transaction()();
  const store::Path& dir = core.storage_dir();
  auto lock = store::lock_store(dir);
  if (!lock) return Err(storage(lock.error()));
  // From here on the lock is released when `lock` goes, on every path.

  auto loaded = load_docs(core);
  if (!loaded) return Err(std::move(loaded).error());
  docs::DocSet& docs = *loaded;

  const std::string config_before = compact_config(docs.config);
  const std::string state_before = docs::serialize_state_doc(docs.state);
  const std::string local_before = local_without_clock(docs.local);
  const std::optional<docs::ClockMark> clock_before = docs.local.clock;

  std::vector<std::string> touched = check_clock(core, docs, docs.now_min);
  std::vector<std::string> expired = expire_rules(core, docs, docs.now_min);
  touched.insert(touched.end(), expired.begin(), expired.end());

  op(docs);

  std::string config_after = compact_config(docs.config);
  std::string state_after = docs::serialize_state_doc(docs.state);
  const bool config_changed = config_after != config_before;
  const bool state_changed = state_after != state_before;
  const bool local_changed = local_without_clock(docs.local) != local_before;

  docs::ClockMark mark = docs.now_mark;
  if (!anything_protected(docs.local, docs.state)) mark.trusted = mark.wall;
  docs.local.clock = mark;

  // The event log is read before anything is written: a log that cannot be
  // read must not leave the other documents committed without their events.
  std::optional<docs::EventsDoc> events;
  if (!docs.pending_events.empty()) {
    auto log = docs::load_events_doc(dir);
    if (!log) return Err(storage(log.error()));
    events = log->has_value() ? std::move(**log) : docs::EventsDoc{};
  }

  // Every file is made and measured before the first is written: a
  // document above its bound stops the commit with nothing written, so the
  // engine never writes what its readers (or the other devices) refuse.
  struct Write {
    std::string_view name;
    std::string bytes;
  };
  std::vector<Write> writes;
  if (config_changed) {
    docs.config.version = sat_inc(docs.config.version);
    config_after = compact_config(docs.config);
    if (auto fits = store::check_synced_bound(dir, store::kConfigFile, config_after.size()); !fits) {
      return Err(storage(fits.error()));
    }
    writes.push_back({store::kConfigFile, docs::config_doc_pretty(docs.config)});
  }
  if (state_changed) {
    docs.state.version = sat_inc(docs.state.version);
    state_after = docs::serialize_state_doc(docs.state);
    if (auto fits = store::check_synced_bound(dir, store::kStateFile, state_after.size()); !fits) {
      return Err(storage(fits.error()));
    }
    writes.push_back({store::kStateFile, docs::state_doc_pretty(docs.state)});
  }
  if (local_changed || docs.local.clock != clock_before) {
    writes.push_back({store::kLocalFile, docs::local_doc_pretty(docs.local)});
  }
  if (events) {
    for (auto& e : docs.pending_events) events->events.push_back(std::move(e));
    docs.pending_events.clear();
    writes.push_back({store::kEventsFile, docs::events_doc_pretty(*events)});
  }
  for (const Write& w : writes) {
    if (auto fits = store::check_file_bound(dir, w.name, w.bytes.size()); !fits) {
      return Err(storage(fits.error()));
    }
  }
  for (const Write& w : writes) {
    if (auto saved = store::store_atomic(dir, w.name, w.bytes); !saved) {
      return Err(storage(saved.error()));
    }
  }
  store::unlock_store(*lock);

  if (docs.local.account_id) {
    const std::string& account_id = *docs.local.account_id;
    if (config_changed) {
      publish_sealed(core, account_id, BlobKind::config, docs.config.version, config_after);
    }
    if (state_changed) {
      publish_sealed(core, account_id, BlobKind::state, docs.state.version, state_after);
    }
  }
  if (config_changed || state_changed || local_changed) notify_change(core);

  dedup_keep_first(touched);
  return touched;
}

}  // namespace zelm::engine
