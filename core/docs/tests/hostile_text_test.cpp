// Every document and status record, with every text in it (values, map
// keys, list items) set to hostile bytes, is written in both forms and must
// read back: the writer never produces what the reader refuses, and what it
// wrote is a fixed point of reading and writing again.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/local_doc.h"
#include "core/docs/peers_doc.h"
#include "core/docs/state_doc.h"
#include "core/docs/status_docs.h"
#include "core/json/record.h"
#include "core/unicode/utf8.h"

namespace zelm::docs {
namespace {

// Sets every text reachable from `v` to `text`; gives each optional, list
// and map one entry so that the texts inside them are written too.
template <class T>
void fill(T& v, const std::string& text);

template <class R, std::size_t... I>
void fill_record(R& r, const std::string& text, std::index_sequence<I...>) {
  (fill(r.*(std::get<I>(json::Record<R>::fields).member), text), ...);
}

template <class T>
void fill(T& v, const std::string& text) {
  if constexpr (std::is_same_v<T, std::string>) {
    v = text;
  } else if constexpr (json::detail::is_optional<T>::value) {
    v.emplace();
    fill(*v, text);
  } else if constexpr (json::detail::is_vector<T>::value) {
    fill(v.emplace_back(), text);
  } else if constexpr (json::detail::is_id_map<T>::value) {
    fill(v[text], text);
  } else if constexpr (json::RecordType<T>) {
    fill_record(v, text, std::make_index_sequence<json::detail::kFieldCount<T>>{});
  }
  // Numbers, flags, names of enumerations and kept JSON stay as they are.
}

const std::vector<std::string> kHostile = {
    std::string("\xFF"),                  // never a UTF-8 byte
    std::string("a\x80z"),                // a stray continuation byte
    std::string("\xC0\xAF"),              // an overlong slash
    std::string("\xED\xA0\x80"),          // an encoded lone surrogate
    std::string("\xF4\x90\x80\x80"),      // above U+10FFFF
    std::string("cut \xE2\x82"),          // cut off at the end
    std::string("\"\\\x01\x1f\n\t/\x7f"), // everything that needs escaping
    std::string("ok \xC3\xA9 \xF0\x9F\x98\x80"),  // well-formed, kept as it is
    std::string(1, '\0'),
};

template <class T>
void check_round_trip() {
  for (const std::string& text : kHostile) {
    T doc{};
    fill(doc, text);
    for (const std::string& written : {json::to_pretty(doc), json::to_compact(doc)}) {
      EXPECT_TRUE(unicode::is_valid_utf8(written)) << written;
      auto back = json::parse<T>(written);
      ASSERT_TRUE(back) << json::Record<T>::name << ": " << back.error().text() << "\n"
                        << written;
      EXPECT_EQ(json::to_compact(*back), json::to_compact(doc)) << json::Record<T>::name;
    }
  }
}

TEST(HostileText, EveryRecordTypeReadsBackWhatItsWriterWrote) {
  check_round_trip<ConfigDoc>();
  check_round_trip<StateDoc>();
  check_round_trip<LocalDoc>();
  check_round_trip<EventsDoc>();
  check_round_trip<PeersDoc>();
  check_round_trip<ServiceStatus>();
  check_round_trip<TrayStatus>();
  check_round_trip<Marker>();
}

TEST(HostileText, WellFormedTextIsKeptAndEachBadPartBecomesOneReplacement) {
  struct Case {
    std::string raw;
    std::string read_back;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"ok \xC3\xA9 \xF0\x9F\x98\x80", "ok \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\x80z", "a" + r + "z"},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"cut \xE2\x82", "cut " + r},
      {"\xE2\x82" "a", r + "a"},
  };
  for (const Case& c : cases) {
    DeviceRec rec;
    rec.name = c.raw;
    auto back = json::parse<DeviceRec>(json::to_compact(rec));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->name, c.read_back) << c.raw;
  }
}

}  // namespace
}  // namespace zelm::docs
