#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/json/tests/reader_probe.h"

namespace zelm::json {
namespace {

std::string nested(std::size_t levels, const char* open, const char* close, const char* inner) {
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < levels; ++i) s += close;
  return s;
}

// Values the quick skipper takes and values it must leave to the full one
// (which then reports the error): both give the same outcome, position and
// message.
TEST(SkipValue, QuickAndFullSkipperAgree) {
  const std::vector<std::string> inputs = {
      // taken
      R"({"a":[1,-2.5e+3,0,true,false,null,"x"],"b":{},"c":[]})", "  \t\r\n\"plain\"  ", "0", "-0.0E-0",
      R"("esc \" \\ \/ \b \f \n \r \t \u00e9 \uD83D\uDE00")", R"("lone \ud800 in a skipped value")",
      "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x92\"", R"([[[],{}],{"k":{"k":[{}]}}])",
      R"({"":"", "dup":1, "dup":2})", "[1] trailing", "true false",
      nested(63, "[", "]", "1"), nested(64, "[", "]", "1"), nested(126, "[", "]", "1"),
      nested(127, "[", "]", "1"), nested(70, "{\"k\":", "}", "null"),
      // left to the full skipper
      "", "   ", "[1,]", "{\"a\":1,}", "[,1]", "{,}", "{\"a\" 1}", "{\"a\":}", "{1:2}", "{\"a\":1 \"b\":2}", "{\"a\":1,2}", "{\"a\":1,\"b\"}", "[1,\"k\":2]",
      "[1 2]", "[1}", "{\"a\":1]", "[", "{", "{\"a\"", "{\"a\":", "[\"open", "\"\\x\"", "\"\\u12G4\"",
      "\"\\u12\"", "\"ctl \x01 char\"", "\"bad \xC3\x28\"", "\"overlong \xC0\xAF\"", "\"surrogate \xED\xA0\x80\"",
      "\"cut \xE2\x82", "-", "01", "1.", ".5", "1e", "1e+", "+1", "-a", "nul", "tru", "fals", "nulL", "x",
      nested(128, "[", "]", "1"), nested(200, "[", "]", ""), nested(128, "{\"k\":", "}", "1"),
      "[1,2,3,\"\\q\"]", "{\"k\":[true,fals]}", "[\"a\"\x7F]",
  };
  for (const std::string& in : inputs) EXPECT_TRUE(skippers_agree(in)) << in;
}

// Random damage to a document-shaped text: whatever the bytes, both
// skippers agree.
TEST(SkipValue, SkippersAgreeOnDamagedDocuments) {
  const std::string doc =
      R"({"schema":1,"profiles":[{"id":"p-1","name":"Fokus \u00e4","apps":["a.exe","b.exe"],)"
      R"("per_device":{"d1":{"apps":[],"domains":["x.example"]}},"max":null,"n":-12.5e3,"on":true}],)"
      "\"text\":\"\xC3\xA4\xF0\x9F\x94\x92\",\"deep\":[[[{\"a\":[{}]}]]]}";
  const std::string bytes = "{}[]\":,\\ \n-+.0123456789eEtrufalsn\x01\x7F\xC3\xA4\xED\xFF";
  std::mt19937 rng(19122026);
  ASSERT_TRUE(skippers_agree(doc));
  for (int round = 0; round < 20000; ++round) {
    std::string in = doc;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !in.empty(); ++e) {
      const std::size_t at = rng() % in.size();
      switch (rng() % 3) {
        case 0: in[at] = bytes[rng() % bytes.size()]; break;
        case 1: in.erase(at, 1 + rng() % 4); break;
        default: in.insert(at, 1, bytes[rng() % bytes.size()]); break;
      }
    }
    ASSERT_TRUE(skippers_agree(in)) << in;
  }
}

}  // namespace
}  // namespace zelm::json
