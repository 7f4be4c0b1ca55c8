/*
 * Builds the errors a publish can return and turns them into text. Each factory sets the kind and
 * fills just the member that kind uses, leaving the others empty. text() picks its wording by kind
 * and, for a conflict, embeds the other side's copy through debug_text.
 */
#include "core/engine/transport.h"

#include <fmt/format.h>

namespace zelm::engine {
namespace {

// The kind as its debug form names it.
std::string_view blob_kind_debug_name(BlobKind kind) {
  return kind == BlobKind::config ? "Config" : "State";
}

// Escapes just the quote and the backslash, so a"b comes out as "a\"b"; control bytes pass through
// unchanged.
void append_debug_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

std::string_view blob_kind_name(BlobKind kind) {
  return kind == BlobKind::config ? "config" : "state";
}

std::string debug_text(const SealedBlob& blob) {
  // Doubled braces are fmt's escape for a literal one; the closing brace is appended without fmt
  // and so stays single.
  std::string out = fmt::format("SealedBlob {{ kind: {}, version: {}, data: ",
                                blob_kind_debug_name(blob.kind), blob.version);
  append_debug_string(out, blob.data);
  out.append(" }");
  return out;
}

TransportError TransportError::unreachable() { return TransportError{Kind::Unreachable, {}, {}}; }

TransportError TransportError::conflict(SealedBlob current) {
  return TransportError{Kind::Conflict, std::move(current), {}};
}

TransportError TransportError::failure(std::string message) {
  return TransportError{Kind::Failure, {}, std::move(message)};
}

std::string TransportError::text() const {
  switch (kind) {
    case Kind::Unreachable:
      return std::string(kTransportUnreachableText);
    case Kind::Conflict:
      return std::string(kTransportConflictPrefix) + debug_text(current);
    case Kind::Failure:
      break;
  }
  return std::string(kTransportFailurePrefix) + message;
}

}  // namespace zelm::engine
