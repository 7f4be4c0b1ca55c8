#include "core/lan/messages.h"

#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/lan/frame.h"

namespace zelm::lan {
namespace {

using json::Kind;
using json::Reader;
using json::Seq;

inline constexpr std::string_view kTagKey = "t";
inline constexpr std::string_view kExpectMessage = "a tagged message";

constexpr std::array<std::string_view, 6> kPlainTags = {"hello",   "auth",     "pair",
                                                        "pair_ok", "pair_err", "error"};
constexpr std::array<std::string_view, 6> kMsgTags = {"blob", "ack",  "events",
                                                      "done", "bye", "error"};
static_assert(kPlainTags.size() == std::variant_size_v<Plain>);
static_assert(kMsgTags.size() == std::variant_size_v<Msg>);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// --- writing ---

template <class R>
void write_fields(json::Writer& w, const R& r);

template <class R>
void write_tagged(std::string& out, std::string_view tag, const R& r) {
  json::Writer w(out, json::Style::Compact);
  w.begin_object();
  w.key(kTagKey);
  w.string(tag);
  if constexpr (json::RecordType<R>) write_fields(w, r);
  w.end_object();
}

template <class R>
void write_fields(json::Writer& w, const R& r) {
  auto member = [&](const auto& f) {
    const auto& v = r.*(f.member);
    using T = std::decay_t<decltype(v)>;
    if constexpr (is_optional<T>::value) {
      if (f.mode == json::Mode::omit_absent && !v) return;
    }
    w.key(f.key);
    json::write_value(w, v);
  };
  std::apply([&](const auto&... f) { (member(f), ...); }, json::Record<R>::fields);
}

template <class V, std::size_t N>
std::string tagged_json(const V& m, const std::array<std::string_view, N>& tags) {
  std::string out;
  out.reserve(128);
  std::visit([&](const auto& alt) { write_tagged(out, tags[m.index()], alt); }, m);
  return out;
}

// --- reading ---

// Where the tag stood and which variant it names.
struct Tag {
  std::size_t index = 0;
  bool array_form = false;
};

// The first pass: finds the tag, checks that the input is one well-formed
// value within the depth limit, and skips everything else.
Result<Tag, json::JsonError> find_tag(std::string_view bytes,
                                      std::span<const std::string_view> tags) {
  Reader r(bytes, kMessageMaxDepth);
  Tag tag;
  std::optional<std::string> text;
  auto read_tag_text = [&] {
    Kind k;
    if (!r.peek(k)) return false;
    if (k != Kind::String) return r.invalid_type(json::msg::kExpectString);
    text.emplace();
    return r.read_string(*text);
  };
  Kind k;
  if (!r.peek(k)) return Err(r.error());
  if (k == Kind::Object) {
    r.begin_object();
    Seq seq;
    std::string_view key;
    while (r.next_member(seq, key)) {
      bool ok;
      if (key == kTagKey) {
        ok = text ? r.fail_at_key(json::msg::duplicate_field(kTagKey)) : read_tag_text();
      } else {
        ok = r.skip_value();
      }
      if (!ok) break;
    }
    if (r.failed()) return Err(r.error());
    if (!text) {
      r.fail(json::msg::missing_field(kTagKey));
      return Err(r.error());
    }
  } else if (k == Kind::Array) {
    tag.array_form = true;
    r.begin_array();
    Seq seq;
    if (!r.next_element(seq)) {
      if (!r.failed()) r.fail(json::msg::missing_field(kTagKey));
      return Err(r.error());
    }
    if (!read_tag_text()) return Err(r.error());
    while (r.next_element(seq)) {
      if (!r.skip_value()) break;
    }
    if (r.failed()) return Err(r.error());
  } else {
    r.invalid_type(kExpectMessage);
    return Err(r.error());
  }
  if (!r.finish()) return Err(r.error());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == *text) {
      tag.index = i;
      return tag;
    }
  }
  json::JsonError e;
  e.message = json::msg::unknown_variant(*text, tags);
  e.pos = r.pos_here();
  return Err(std::move(e));
}

// The list form after the tag: the fields by position; trailing fields that
// are not required may be missing, and nothing may follow the last field.
template <class R>
bool read_fields_by_position(Reader& r, Seq& seq, R& out) {
  constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(json::Record<R>::fields)>>;
  bool ended = false;
  std::size_t position = 1;  // the tag is element 0
  auto one = [&](const auto& f) {
    if (!ended) {
      if (r.next_element(seq)) {
        ++position;
        return json::read_value(r, out.*(f.member));
      }
      if (r.failed()) return false;
      ended = true;
    }
    if (f.mode == json::Mode::required) {
      return r.fail(json::msg::invalid_length(position, json::Record<R>::name, count + 1));
    }
    return true;
  };
  const bool ok = std::apply([&](const auto&... f) { return (one(f) && ...); },
                             json::Record<R>::fields);
  if (!ok) return false;
  if (!ended) {
    if (r.next_element(seq)) return r.fail_at_value(json::msg::kTrailingCharacters);
    if (r.failed()) return false;
  }
  return true;
}

// The second pass: the variant's fields by the record rules ("t" is not a
// field of any variant, so the object form skips it).
template <class R>
Result<R, json::JsonError> read_variant(std::string_view bytes, bool array_form) {
  Reader r(bytes, kMessageMaxDepth);
  R out{};
  bool ok;
  if constexpr (!json::RecordType<R>) {
    // No fields: the first pass has read over every member; the list
    // form is the tag alone.
    if (array_form) {
      Seq seq;
      ok = r.begin_array() && r.next_element(seq) && r.skip_value();
      if (ok && r.next_element(seq)) ok = r.fail_at_value(json::msg::kTrailingCharacters);
      ok = ok && !r.failed();
    } else {
      ok = r.skip_value();
    }
  } else if (array_form) {
    Seq seq;
    ok = r.begin_array() && r.next_element(seq) && r.skip_value() &&
         read_fields_by_position(r, seq, out);
  } else {
    ok = json::read_value(r, out);
  }
  if (ok && r.finish()) return out;
  return Err(r.error());
}

template <class V, std::size_t... I>
Result<V, json::JsonError> read_alternative(const Tag& tag, std::string_view bytes,
                                            std::index_sequence<I...>) {
  std::optional<Result<V, json::JsonError>> out;
  auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (tag.index != J) return false;
    auto r = read_variant<std::variant_alternative_t<J, V>>(bytes, tag.array_form);
    if (r) {
      out.emplace(V(std::in_place_index<J>, std::move(*r)));
    } else {
      out.emplace(Err(std::move(r).error()));
    }
    return true;
  };
  (one(std::integral_constant<std::size_t, I>{}) || ...);
  return std::move(*out);
}

template <class V, std::size_t N>
Result<V, json::JsonError> read_tagged(std::string_view bytes,
                                       const std::array<std::string_view, N>& tags) {
  auto tag = find_tag(bytes, tags);
  if (!tag) return Err(std::move(tag).error());
  return read_alternative<V>(*tag, bytes, std::make_index_sequence<N>{});
}

template <class T>
std::optional<T> readable(Result<T, json::JsonError> r) {
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

std::string plain_json(const Plain& m) { return tagged_json(m, kPlainTags); }
std::string msg_json(const Msg& m) { return tagged_json(m, kMsgTags); }
std::string encode_pair_payload(const PairPayload& p) { return json::to_compact(p); }
std::string pair_ok_payload(const PairOkPayload& p) { return json::to_compact(p); }

void encode_plain_frame(std::string& out, const Plain& m) { append_frame(out, plain_json(m)); }

Result<Plain, json::JsonError> read_plain(std::string_view payload) {
  return read_tagged<Plain>(payload, kPlainTags);
}
Result<Msg, json::JsonError> read_msg(std::string_view payload) {
  return read_tagged<Msg>(payload, kMsgTags);
}

std::optional<Plain> decode_plain(std::string_view payload) { return readable(read_plain(payload)); }
std::optional<Msg> decode_msg(std::string_view payload) { return readable(read_msg(payload)); }
std::optional<PairPayload> decode_pair_payload(std::string_view bytes) {
  return readable(json::parse<PairPayload>(bytes));
}
std::optional<PairOkPayload> decode_pair_ok_payload(std::string_view bytes) {
  return readable(json::parse<PairOkPayload>(bytes));
}

namespace {

template <class T>
std::string check_line(Result<T, json::JsonError> r, std::string (*write)(const T&)) {
  if (!r) return "error " + r.error().text();
  return "ok " + write(*r);
}

struct Checker {
  std::string_view type;
  std::string (*check)(std::string_view bytes);
};

constexpr std::array kCheckers = {
    Checker{"Plain", [](std::string_view b) { return check_line(read_plain(b), &plain_json); }},
    Checker{"Msg", [](std::string_view b) { return check_line(read_msg(b), &msg_json); }},
    Checker{"PairPayload",
            [](std::string_view b) {
              return check_line(json::parse<PairPayload>(b), &encode_pair_payload);
            }},
    Checker{"PairOkPayload",
            [](std::string_view b) {
              return check_line(json::parse<PairOkPayload>(b), &pair_ok_payload);
            }},
};

}  // namespace

std::optional<std::string> check_message(std::string_view type, std::string_view bytes) {
  for (const Checker& c : kCheckers) {
    if (c.type == type) return c.check(bytes);
  }
  return std::nullopt;
}

std::vector<std::string_view> checkable_message_types() {
  std::vector<std::string_view> out;
  for (const Checker& c : kCheckers) out.push_back(c.type);
  return out;
}

std::string_view plain_tag(const Plain& m) { return kPlainTags[m.index()]; }
std::string_view msg_tag(const Msg& m) { return kMsgTags[m.index()]; }

}  // namespace zelm::lan
