// Records declared once: their reader (from bytes or from a generic value)
// and both writers come from one table.
//
//   struct ProfileState { bool active = false; ...; std::optional<std::string> murv_id; };
//   template <> struct json::Record<ProfileState> {
//     static constexpr std::string_view name = "ProfileState";
//     static constexpr auto fields = std::tuple{
//         json::field("active", &ProfileState::active, json::Mode::required),
//         ...
//         json::field("murv_id", &ProfileState::murv_id, json::Mode::optional)};
//   };
//
// The field order of the table is the key order of both written forms and
// the value order of the list form. A field's default is the record's own
// default member value. Field types: bool, std::uint32_t, std::uint64_t,
// std::int64_t, std::int32_t, std::string, std::optional<T>, std::vector<T>,
// IdMap<T> (an object by id, written in ascending byte order of the keys),
// enumerations declared with Enum<E> (stored by name), other records, and
// Value (any JSON, kept as it came).
//
// Reading a record: a JSON object (keys compared exactly, unknown keys
// skipped, a key given twice refused, required keys demanded) or a JSON list
// (values in field order; trailing fields that are not required may be
// missing; no more values than fields). Only optional fields accept null.
// A map is an object whose repeated keys keep the later entry. An
// enumeration is its name, or an object with the name as its only key and
// null as its value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/error.h"
#include "core/json/id_map.h"
#include "core/json/messages.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "platform/result.h"

namespace zelm::json {

enum class Mode : std::uint8_t {
  required,     // must be present, never null
  defaulted,    // missing: the record's default; never null
  optional,     // std::optional: missing or null is absent; written null when absent
  omit_absent,  // std::optional: as optional, but left out when absent
  omit_false,   // bool: missing is false; left out when false
};

template <class R, class T>
struct Field {
  using type = T;
  std::string_view key;
  T R::*member;
  Mode mode;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, Mode mode) {
  return Field<R, T>{key, member, mode};
}

// Specialised per record: `name` and `fields` (a std::tuple of Field).
template <class R>
struct Record {};
// Specialised per enumeration: `names`, a std::array of the names in the
// order of the enumerators' values 0, 1, 2 ...
template <class E>
struct Enum {};

template <class T>
concept RecordType = requires {
  Record<T>::name;
  Record<T>::fields;
};
template <class T>
concept EnumType = std::is_enum_v<T> && requires { Enum<T>::names; };

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_id_map : std::false_type {};
template <class T>
struct is_id_map<IdMap<T>> : std::true_type {};

template <class R>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::decay_t<decltype(Record<R>::fields)>>;

template <std::size_t I, class R>
constexpr const auto& field_at() {
  return std::get<I>(Record<R>::fields);
}

template <class R, std::size_t... I>
consteval bool fields_valid(std::index_sequence<I...>) {
  auto one = []<std::size_t J>(std::integral_constant<std::size_t, J>) {
    constexpr const auto& f = field_at<J, R>();
    using T = typename std::decay_t<decltype(f)>::type;
    if constexpr (f.mode == Mode::optional || f.mode == Mode::omit_absent) {
      return is_optional<T>::value;
    } else if constexpr (f.mode == Mode::omit_false) {
      return std::is_same_v<T, bool>;
    } else {
      return !is_optional<T>::value;
    }
  };
  return (one(std::integral_constant<std::size_t, I>{}) && ...);
}

template <class R>
constexpr void check_record() {
  static_assert(kFieldCount<R> <= 64, "a record has at most 64 fields");
  static_assert(fields_valid<R>(std::make_index_sequence<kFieldCount<R>>{}),
                "optional / omit_absent need std::optional, omit_false needs bool, "
                "required / defaulted must not be std::optional");
}

}  // namespace detail

template <class Src, class T>
bool read_value(Src& src, T& out);

namespace detail {

template <class Src, class E>
bool read_enum(Src& src, E& out) {
  constexpr const auto& names = Enum<E>::names;
  auto index_of = [&](std::string_view name) -> int {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  };
  Kind k;
  if (!src.peek(k)) return false;
  if (k == Kind::String) {
    std::string name;
    if (!src.read_string(name)) return false;
    const int i = index_of(name);
    if (i < 0) return src.fail(msg::unknown_variant(name, names));
    out = static_cast<E>(i);
    return true;
  }
  if (k == Kind::Object) {
    if (!src.begin_object()) return false;
    Seq seq;
    std::string_view key;
    if (!src.next_member(seq, key)) {
      return src.failed() ? false : src.fail(msg::kExpectedValue);
    }
    if (!src.use_key()) return false;
    const int i = index_of(key);
    if (i < 0) return src.fail_at_key(msg::unknown_variant(key, names));
    if (!src.read_null()) return false;
    if (src.next_member(seq, key)) return src.fail_at_key(msg::kExpectedValue);
    if (src.failed()) return false;
    out = static_cast<E>(i);
    return true;
  }
  return src.fail_at_value(msg::kExpectedValue);
}

template <std::size_t I, class Src, class R>
bool read_field(Src& src, R& out, std::uint64_t& seen) {
  constexpr const auto& f = field_at<I, R>();
  constexpr std::uint64_t bit = std::uint64_t{1} << I;
  if (seen & bit) return src.fail_at_key(msg::duplicate_field(f.key));
  seen |= bit;
  return read_value(src, out.*(f.member));
}

// Whether a key is field I's name: the length is known when compiling, so
// the comparison needs no call.
template <std::size_t I, class R>
bool is_field_key(std::string_view key) {
  constexpr std::string_view name = field_at<I, R>().key;
  if (key.size() != name.size()) return false;
  if constexpr (name.empty()) {
    return true;
  } else {
    return std::memcmp(key.data(), name.data(), name.size()) == 0;
  }
}

template <class Src, class R, std::size_t... I>
bool read_object_form(Src& src, R& out, std::index_sequence<I...>) {
  if (!src.begin_object()) return false;
  std::uint64_t seen = 0;
  Seq seq;
  std::string_view key;
  // The writer puts the fields in table order: the field after the last one
  // read is tried first, the others only when that is not the key.
  std::size_t expected = 0;
  while (src.next_member(seq, key)) {
    int result = -1;  // -1: not a field of R
    (void)(((I == expected && is_field_key<I, R>(key)) &&
            (expected = I + 1, result = read_field<I>(src, out, seen) ? 1 : 0, true)) ||
           ...);
    if (result < 0) {
      (void)((is_field_key<I, R>(key) &&
              (expected = I + 1, result = read_field<I>(src, out, seen) ? 1 : 0, true)) ||
             ...);
    }
    if (result == 0) return false;
    if (result < 0 && !src.skip_value()) return false;
  }
  if (src.failed()) return false;
  auto check = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    constexpr const auto& f = field_at<J, R>();
    if constexpr (f.mode == Mode::required) {
      if (!(seen & (std::uint64_t{1} << J))) return src.fail(msg::missing_field(f.key));
    }
    return true;
  };
  return (check(std::integral_constant<std::size_t, I>{}) && ...);
}

template <class Src, class R, std::size_t... I>
bool read_list_form(Src& src, R& out, std::index_sequence<I...>) {
  if (!src.begin_array()) return false;
  Seq seq;
  bool ended = false;
  auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    constexpr const auto& f = field_at<J, R>();
    if (!ended) {
      if (src.next_element(seq)) return read_value(src, out.*(f.member));
      if (src.failed()) return false;
      ended = true;
    }
    if constexpr (f.mode == Mode::required) {
      return src.fail(msg::invalid_length(J, Record<R>::name, kFieldCount<R>));
    }
    return true;
  };
  if (!(one(std::integral_constant<std::size_t, I>{}) && ...)) return false;
  if (!ended) {
    if (src.next_element(seq)) return src.fail_at_value(msg::kTrailingCharacters);
    if (src.failed()) return false;
  }
  return true;
}

template <class Src, class R>
bool read_record(Src& src, R& out) {
  check_record<R>();
  Kind k;
  if (!src.peek(k)) return false;
  constexpr auto seq = std::make_index_sequence<kFieldCount<R>>{};
  if (k == Kind::Object) return read_object_form(src, out, seq);
  if (k == Kind::Array) return read_list_form(src, out, seq);
  return src.invalid_type(msg::expect_struct(Record<R>::name));
}

}  // namespace detail

// Reads the next value into `out` by the rules above.
template <class Src, class T>
bool read_value(Src& src, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    return src.read_bool(out);
  } else if constexpr (kIsJsonInt<T>) {
    return src.template read_int<T>(out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return src.read_string(out);
  } else if constexpr (detail::is_optional<T>::value) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k == Kind::Null) {
      out.reset();
      return src.read_null();
    }
    if (!out) out.emplace();
    return read_value(src, *out);
  } else if constexpr (detail::is_vector<T>::value) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::Array) return src.invalid_type(msg::kExpectSequence);
    if (!src.begin_array()) return false;
    out.clear();
    Seq seq;
    while (src.next_element(seq)) {
      // Lists are mostly short: room for a few from the start spares the
      // first doublings.
      if (out.capacity() == 0) out.reserve(4);
      if (!read_value(src, out.emplace_back())) return false;
    }
    return !src.failed();
  } else if constexpr (detail::is_id_map<T>::value) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::Object) return src.invalid_type(msg::kExpectMap);
    if (!src.begin_object()) return false;
    out.clear();
    Seq seq;
    std::string_view key;
    // Entries are appended as they come and put in order once at the end
    // (the later of repeated keys kept), also when reading fails, so the map
    // is never left unordered.
    bool ok = true;
    while (ok && src.next_member(seq, key)) {
      ok = src.use_key() && read_value(src, out.append(std::string(key)).second);
    }
    out.restore_order();
    return ok && !src.failed();
  } else if constexpr (EnumType<T>) {
    return detail::read_enum(src, out);
  } else if constexpr (RecordType<T>) {
    return detail::read_record(src, out);
  } else if constexpr (std::is_same_v<T, Value>) {
    static_assert(std::is_same_v<Src, Reader>, "a Value field is read from bytes");
    out = Value{};
    return read_generic(src, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

template <class T>
void write_value(Writer& w, const T& v);

namespace detail {

template <class R, std::size_t... I>
void write_record(Writer& w, const R& r, std::index_sequence<I...>) {
  check_record<R>();
  w.begin_object();
  auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    constexpr const auto& f = field_at<J, R>();
    const auto& v = r.*(f.member);
    if constexpr (f.mode == Mode::omit_absent || f.mode == Mode::omit_false) {
      if (!v) return;
    }
    w.key(f.key);
    write_value(w, v);
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
  w.end_object();
}

}  // namespace detail

template <class T>
void write_value(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (kIsJsonInt<T> && std::is_signed_v<T>) {
    w.integer(v);
  } else if constexpr (kIsJsonInt<T>) {
    w.uinteger(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (detail::is_optional<T>::value) {
    if (v) {
      write_value(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (detail::is_vector<T>::value) {
    w.begin_array();
    for (const auto& item : v) write_value(w, item);
    w.end_array();
  } else if constexpr (detail::is_id_map<T>::value) {
    // An IdMap iterates in ascending byte order of the keys.
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      write_value(w, item);
    }
    w.end_object();
  } else if constexpr (EnumType<T>) {
    w.string(Enum<T>::names[static_cast<std::size_t>(v)]);
  } else if constexpr (RecordType<T>) {
    detail::write_record(w, v, std::make_index_sequence<detail::kFieldCount<T>>{});
  } else if constexpr (std::is_same_v<T, Value>) {
    write_generic(w, v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

// The name of an enumerator.
template <EnumType E>
constexpr std::string_view name_of(E e) {
  return Enum<E>::names[static_cast<std::size_t>(e)];
}

// Reads a whole input: exactly one value, white space around it only.
template <class T>
Result<T, JsonError> parse(std::string_view bytes) {
  Reader r(bytes);
  T out{};
  if (read_value(r, out) && r.finish()) return out;
  return Err(r.error());
}

// Reads a value already parsed into a generic Value.
template <class T>
Result<T, JsonError> from_value(const Value& v) {
  ValueReader r(v);
  T out{};
  if (read_value(r, out)) return out;
  return Err(r.error());
}

// Appends the compact form to `out`.
template <class T>
void append_compact(std::string& out, const T& v) {
  Writer w(out, Style::Compact);
  write_value(w, v);
}

template <class T>
std::string to_compact(const T& v) {
  std::string out;
  out.reserve(128);
  append_compact(out, v);
  return out;
}

// The pretty form, as document files hold it.
template <class T>
std::string to_pretty(const T& v) {
  std::string out;
  out.reserve(128);
  Writer w(out, Style::Pretty);
  write_value(w, v);
  return out;
}

}  // namespace zelm::json
