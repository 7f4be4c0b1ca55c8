// The engine handle and its transaction.
//
// Every process that works on the account's documents (the service, the tray
// app) opens one Core on the store folder and shares it between its threads
// as a std::shared_ptr. The handle holds this device's id, the clock, the
// secret store, the transport, the change callback and the open pairing
// offer; it keeps no document in memory, so every transaction sees what the
// other process wrote.
//
// Every change goes through transact():
//   lock the store, load the documents, snapshot their compact JSON, run the
//   clock check and the expiry rules, run the operation (its failure does
//   not undo anything), compare against the snapshots, set the new clock
//   mark, read events.json when events are to be appended, write what
//   changed (config, state, local, events, in that order, each changed
//   shared document with its version raised; every file is measured
//   against its bound before the first is written, and one above it stops
//   the commit with nothing written), release the lock, publish
//   sealed copies while the device belongs to an account, and call the
//   change callback when a document changed.
// Publishing and the callback run outside every lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/docs/config_doc.h"
#include "core/docs/doc_set.h"
#include "core/engine/account_cache.h"
#include "core/engine/clock.h"
#include "core/engine/error.h"
#include "core/engine/pending_offer.h"
#include "core/engine/secret_store.h"
#include "core/engine/transport.h"
#include "core/store/store.h"
#include "platform/result.h"

namespace zelm::engine {

using ChangeCallback = std::function<void()>;

inline constexpr std::string_view kStorageDirEmptyText = "storage_dir must not be empty";

// What a test or tool may put in place of the production parts.
struct CoreParts {
  std::shared_ptr<Clock> clock;           // null: the system clock
  std::unique_ptr<Transport> transport;   // null: the noop transport
  // Called at the start of every transaction, before the store lock is
  // taken; empty: nothing. Tests let another writer change the documents
  // at that moment, after whatever the caller read before.
  std::function<void()> before_transaction;
};

class Core {
 public:
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The store folder: the storage directory joined with "zelm-core".
  const store::Path& storage_dir() const { return storage_dir_; }
  const std::string& device_id() const { return device_id_; }
  // The device name and platform this device's record was given at open.
  const std::string& device_name() const { return device_name_; }
  docs::Platform platform() const { return platform_; }
  // The caches of the account keys and the device signing seed (account.h).
  AccountCache& account_cache() const { return account_cache_; }
  // The open pairing offer of this process (pending_offer.h).
  PendingOfferSlot& pending_offer() const { return pending_offer_; }
  const Clock& clock() const { return *clock_; }
  SecretStore& secrets() const { return *secrets_; }
  Transport& transport() const { return *transport_; }
  const std::function<void()>& before_transaction() const { return before_transaction_; }

 private:
  friend Result<std::shared_ptr<Core>, CoreError> open_core_with(
      std::string_view, std::string_view, docs::Platform, std::unique_ptr<SecretStore>,
      CoreParts);
  friend void set_change_listener(Core&, ChangeCallback);
  friend void notify_change(Core&);

  Core(store::Path storage_dir, std::string device_id, std::string device_name,
       docs::Platform platform, std::shared_ptr<Clock> clock,
       std::unique_ptr<SecretStore> secrets, std::unique_ptr<Transport> transport,
       std::function<void()> before_transaction);

  const store::Path storage_dir_;
  const std::string device_id_;
  const std::string device_name_;
  const docs::Platform platform_;
  const std::shared_ptr<Clock> clock_;
  const std::unique_ptr<SecretStore> secrets_;
  const std::unique_ptr<Transport> transport_;
  const std::function<void()> before_transaction_;

  std::mutex on_change_mutex_;
  std::shared_ptr<const ChangeCallback> on_change_;  // guarded by on_change_mutex_

  mutable AccountCache account_cache_;
  mutable PendingOfferSlot pending_offer_;
};

// Opens the engine on `storage_dir` (the store folder is its "zelm-core"
// folder, created when missing): makes sure local.json holds a device id and
// that config.json holds a live record of this device with the trimmed
// `device_name` (the platform's name when empty) and the platform's name.
// Under the lock it also removes the temp files of writers that were killed
// in the middle of a replacement. Runs no rule, publishes nothing, calls no
// callback.
Result<std::shared_ptr<Core>, CoreError> open_core(std::string_view storage_dir,
                                                   std::string_view device_name,
                                                   docs::Platform platform,
                                                   std::unique_ptr<SecretStore> secrets);
// The same with parts of the caller's choosing (tests: a clock they control).
Result<std::shared_ptr<Core>, CoreError> open_core_with(std::string_view storage_dir,
                                                        std::string_view device_name,
                                                        docs::Platform platform,
                                                        std::unique_ptr<SecretStore> secrets,
                                                        CoreParts parts);

// Replaces the change callback; an empty function clears it. The callback
// may itself call set_change_listener.
void set_change_listener(Core& core, ChangeCallback callback);

// Calls the change callback, if any, outside the callback's mutex.
void notify_change(Core& core);

// Seals one shared document and hands it to the transport. Without account
// keys it does nothing and says nothing; a sealing or transport failure
// leaves one diagnostic line.
void publish_sealed(Core& core, std::string_view account_id, BlobKind kind,
                    std::uint64_t version, std::string_view json);

// The document set as a read-only view sees it: loaded without the lock,
// no rule applied.
Result<docs::DocSet, CoreError> load_docs(const Core& core);

// One transaction around `op` (void(DocSet&)); gives the profile ids that
// the clock check and the expiry rules touched, each once, or the failure
// of the store (which then stopped the commit). The operation's own result
// travels through its closure; transact() below is the typed form.
Result<std::vector<std::string>, CoreError> run_transaction(
    Core& core, const std::function<void(docs::DocSet&)>& op);

// Runs `op` (Result<T, CoreError>(DocSet&)) in one transaction and gives its
// result after the commit, or the store's failure when the commit failed.
template <class Op>
auto transact(Core& core, Op&& op) -> std::invoke_result_t<Op&, docs::DocSet&> {
  using R = std::invoke_result_t<Op&, docs::DocSet&>;
  std::optional<R> result;
  auto committed = run_transaction(core, [&](docs::DocSet& docs) { result.emplace(op(docs)); });
  if (!committed) return Err(std::move(committed).error());
  return std::move(*result);
}

}  // namespace zelm::engine
