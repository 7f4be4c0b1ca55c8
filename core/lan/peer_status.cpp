#include "core/lan/peer_status.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "core/docs/peers_doc.h"
#include "core/engine/core.h"
#include "core/lan/peers.h"
#include "core/lan/session_crypto.h"
#include "core/unicode/utf8.h"

namespace zelm::lan {

std::vector<PeerStatus> peer_status_list(const engine::Core& core) {
  auto docs = engine::load_docs(core);
  if (!docs) return {};
  docs::PeersDoc peers;
  if (auto loaded = docs::load_peers_doc(core.storage_dir()); loaded && loaded->has_value()) {
    peers = std::move(**loaded);
  }
  return engine::peer_status_entries(docs->config.devices, peers, config_digest(docs->config),
                                     state_digest(docs->state), core.device_id());
}

void record_peer_result(const engine::Core& core, std::string_view device_id,
                        std::string_view error_text) {
  const std::int64_t now = core.clock().now();
  const std::string error(error_text.empty() ? kUnreachableText : error_text);
  (void)update_peer_rec(core, device_id, [&](docs::PeerRec& rec) {
    rec.last_attempt_at = now;
    rec.last_error = error;
  });
}

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const unicode::Decoded d : unicode::scalars(text)) {
    if (!d.valid) {
      for (std::size_t i = 0; i < d.length; ++i) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[d.offset + i]));
      }
      continue;
    }
    const char32_t c = d.scalar;
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      continue;
    }
    out.append(text.substr(d.offset, d.length));
  }
  out.push_back('"');
  return out;
}

std::string fmt_session_outcome(const SessionOutcome& outcome) {
  struct Writer {
    std::string operator()(const Synced& s) const {
      return "Synced { peer_device_id: " + quote_text(s.peer_device_id) +
             ", changed: " + (s.changed ? "true" : "false") + " }";
    }
    std::string operator()(const Paired& p) const {
      return "Paired { peer_device_id: " + quote_text(p.peer_device_id) + " }";
    }
    std::string operator()(const Failed& f) const {
      const std::string peer =
          f.peer_device_id ? "Some(" + quote_text(*f.peer_device_id) + ")" : "None";
      return "Failed { peer_device_id: " + peer +
             ", reason: " + std::string(lan_error_kind_name(f.reason)) +
             ", detail: " + quote_text(f.detail) + " }";
    }
  };
  return std::visit(Writer{}, outcome);
}

}  // namespace zelm::lan
