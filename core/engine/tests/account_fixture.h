// The engine fixture with a secret store that outlives the handle and can
// misbehave the way real stores do (a read-only store, one that loses or
// changes bytes), and a transport that records what was published.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto/account.h"
#include "core/engine/core.h"
#include "core/engine/secret_store.h"
#include "core/engine/tests/engine_fixture.h"
#include "core/engine/transport.h"

namespace zelm::engine::test {

// The values of a secret store, shared by every handle opened on them.
struct SecretBox {
  enum class Mode {
    Writable,
    ReadOnly,    // put does nothing, like the service's store
    Truncating,  // keeps all but the last byte
    Flipping,    // keeps the bytes with the first one changed
  };

  std::optional<std::vector<std::uint8_t>> value(const std::string& name) const {
    std::lock_guard lock(mutex);
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& name, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex);
    values[name] = std::move(bytes);
  }

  mutable std::mutex mutex;
  Mode mode = Mode::Writable;
  std::map<std::string, std::vector<std::uint8_t>> values;
  int gets = 0;
};

class BoxSecretStore final : public SecretStore {
 public:
  explicit BoxSecretStore(std::shared_ptr<SecretBox> box) : box_(std::move(box)) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view name) override {
    std::lock_guard lock(box_->mutex);
    ++box_->gets;
    auto it = box_->values.find(std::string(name));
    if (it == box_->values.end()) return std::nullopt;
    return it->second;
  }
  void put(std::string_view name, std::span<const std::uint8_t> value) override {
    std::lock_guard lock(box_->mutex);
    std::vector<std::uint8_t> bytes(value.begin(), value.end());
    switch (box_->mode) {
      case SecretBox::Mode::Writable: break;
      case SecretBox::Mode::ReadOnly: return;
      case SecretBox::Mode::Truncating:
        if (!bytes.empty()) bytes.pop_back();
        break;
      case SecretBox::Mode::Flipping:
        if (!bytes.empty()) bytes[0] ^= 0x01;
        break;
    }
    box_->values[std::string(name)] = std::move(bytes);
  }

 private:
  std::shared_ptr<SecretBox> box_;
};

class RecordingTransport final : public Transport {
 public:
  explicit RecordingTransport(std::shared_ptr<std::vector<SealedBlob>> log)
      : log_(std::move(log)) {}
  std::string_view name() const override { return "recording"; }
  Result<void, TransportError> publish(const SealedBlob& blob) override {
    log_->push_back(blob);
    return {};
  }

 private:
  std::shared_ptr<std::vector<SealedBlob>> log_;
};

// The secret store's names, as the box's keys.
inline const std::string kAccountKeyName(kAccountKeySecret);
inline const std::string kSeedName(kDeviceSignKeySecret);

inline constexpr std::string_view kAccountId = "6d0c1c8e-2f6a-4b8e-9f21-8a3c7e5d4b10";

inline std::vector<std::uint8_t> account_key_bytes(std::uint8_t first = 0x11) {
  std::vector<std::uint8_t> key(crypto::kAccountKeyBytes);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

// An engine whose secret store and published blobs the test sees.
class AccountTest : public EngineTest {
 protected:
  void SetUp() override { open(); }

  void open(std::string_view name = "Büro-PC") {
    core_.reset();
    auto c = open_core_with(os::path_text(dir_.path()), name, docs::Platform::windows,
                            std::make_unique<BoxSecretStore>(box_),
                            CoreParts{clock_, std::make_unique<RecordingTransport>(published_)});
    ASSERT_TRUE(c.ok()) << c.error().text();
    core_ = std::move(*c);
  }

  // Makes this device a member of the account: the key in the secret
  // store and the account id in local.json.
  void join(std::vector<std::uint8_t> key = account_key_bytes()) {
    box_->set(kAccountKeyName, std::move(key));
    docs::LocalDoc l = local();
    l.account_id = std::string(kAccountId);
    put_local(l);
  }

  std::shared_ptr<SecretBox> box_ = std::make_shared<SecretBox>();
  std::shared_ptr<std::vector<SealedBlob>> published_ =
      std::make_shared<std::vector<SealedBlob>>();
};

}  // namespace zelm::engine::test
