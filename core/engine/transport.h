// The transport: where sealed copies of the configuration and the state go
// after every transaction that changed them.
//
// Publishing runs after the store lock is released; an implementation must
// never take that lock. The only transport is `noop`, which accepts and drops
// everything: sealed documents reach other devices through the LAN sessions,
// which read the store themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zelm::engine {

// Which shared document a sealed copy holds.
enum class BlobKind { config, state };

// "config" / "state": the name sealed into a copy and shown to the user.
std::string_view blob_kind_name(BlobKind kind);

// One sealed document: its kind, its version and the sealed bytes as
// URL-safe base64 without padding.
struct SealedBlob {
  BlobKind kind = BlobKind::config;
  std::uint64_t version = 0;
  std::string data;
  bool operator==(const SealedBlob&) const = default;
};

// The debug form: SealedBlob { kind: Config, version: 3, data: "..." }
std::string debug_text(const SealedBlob& blob);

inline constexpr std::string_view kTransportUnreachableText = "peer unreachable";
inline constexpr std::string_view kTransportConflictPrefix = "version conflict, current is ";
inline constexpr std::string_view kTransportFailurePrefix = "transport failure: ";

struct TransportError {
  enum class Kind { Unreachable, Conflict, Failure };
  Kind kind = Kind::Failure;
  SealedBlob current;   // Conflict: the copy the other side holds
  std::string message;  // Failure: what went wrong

  static TransportError unreachable();
  static TransportError conflict(SealedBlob current);
  static TransportError failure(std::string message);

  // "peer unreachable" / "version conflict, current is {debug form}" /
  // "transport failure: {message}"
  std::string text() const;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // The transport's name, for diagnostics.
  virtual std::string_view name() const = 0;
  virtual Result<void, TransportError> publish(const SealedBlob& blob) = 0;
};

inline constexpr std::string_view kNoopTransportName = "noop";

class NoopTransport final : public Transport {
 public:
  std::string_view name() const override { return kNoopTransportName; }
  Result<void, TransportError> publish(const SealedBlob&) override { return {}; }
};

}  // namespace zelm::engine
