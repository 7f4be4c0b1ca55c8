// config.json: names to values, the written forms of optional and omitted
// fields, and per-record compact forms.
#include <gtest/gtest.h>

#include <string>

#include "core/docs/config_doc.h"
#include "platform/file.h"
#include "tests/support/child.h"

namespace zelm::docs {
namespace {

TEST(Names, PlatformFallsBackToIos) {
  const std::pair<const char*, Platform> cases[] = {
      {"ios", Platform::ios},         {"android", Platform::android}, {"macos", Platform::macos},
      {"windows", Platform::windows}, {"linux", Platform::linux},     {"ipados", Platform::ipados},
      {"Windows", Platform::ios},     {"", Platform::ios},            {"windows ", Platform::ios},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(platform_from_name(text), want) << text;
  for (std::size_t i = 0; i < kPlatformNames.size(); ++i) {
    EXPECT_EQ(platform_from_name(platform_name(static_cast<Platform>(i))), static_cast<Platform>(i));
  }
}

TEST(Names, StrictnessFallsBackToNormal) {
  const std::pair<const char*, Strictness> cases[] = {
      {"relaxed", Strictness::relaxed}, {"normal", Strictness::normal}, {"strict", Strictness::strict},
      {"STRICT", Strictness::normal},   {"", Strictness::normal},       {"lax", Strictness::normal},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(strictness_from_name(text), want) << text;
  EXPECT_EQ(strictness_name(Strictness::strict), "strict");
}

ConfigDoc sample() {
  ConfigDoc c;
  c.version = 7;
  c.devices.push_back(DeviceRec{"dev-a", "Büro-PC", "windows", "pub", 100, false});
  c.devices.push_back(DeviceRec{"dev-b", "Phone", "ios", std::nullopt, 50, true});
  ProfileRec p;
  p.id = "p1";
  p.name = "Arbeit";
  p.icon = "briefcase";
  p.color = "#336699";
  p.device_ids = {"dev-a", "dev-b"};
  p.per_device["dev-b"] = PerDevice{{}, {}, "local"};
  p.per_device["dev-a"] = PerDevice{{"game.exe"}, {"example.com"}, std::nullopt};
  p.max_duration_min = 120;
  p.updated_at = -5;
  c.profiles.push_back(p);
  c.murvs.push_back(MurvRec{"m1", "Schlüssel", std::nullopt, std::nullopt, 10, 11, false, std::nullopt});
  c.murvs.push_back(MurvRec{"m2", "Karte", "p1", "04:A2", 12, 13, true, "mac"});
  return c;
}

TEST(ConfigForms, PrettyAsStored) {
  EXPECT_EQ(config_doc_pretty(sample()), R"({
  "schema": 1,
  "version": 7,
  "devices": [
    {
      "id": "dev-a",
      "name": "Büro-PC",
      "platform": "windows",
      "sign_pub": "pub",
      "updated_at": 100
    },
    {
      "id": "dev-b",
      "name": "Phone",
      "platform": "ios",
      "updated_at": 50,
      "deleted": true
    }
  ],
  "profiles": [
    {
      "id": "p1",
      "name": "Arbeit",
      "icon": "briefcase",
      "color": "#336699",
      "device_ids": [
        "dev-a",
        "dev-b"
      ],
      "per_device": {
        "dev-a": {
          "apps": [
            "game.exe"
          ],
          "domains": [
            "example.com"
          ]
        },
        "dev-b": {
          "apps": [],
          "domains": [],
          "ios_selection_ref": "local"
        }
      },
      "max_duration_min": 120,
      "strictness": "normal",
      "updated_at": -5
    }
  ],
  "murvs": [
    {
      "id": "m1",
      "label": "Schlüssel",
      "profile_id": null,
      "uid": null,
      "created_at": 10,
      "updated_at": 11
    },
    {
      "id": "m2",
      "label": "Karte",
      "profile_id": "p1",
      "uid": "04:A2",
      "created_at": 12,
      "updated_at": 13,
      "deleted": true,
      "shared_mac": "mac"
    }
  ]
})");
}

TEST(ConfigForms, DocumentCompactIsMadeOfRecordCompacts) {
  const ConfigDoc c = sample();
  std::string expected = R"({"schema":1,"version":7,"devices":[)";
  serialize_device_rec(c.devices[0], expected);
  expected += ',';
  serialize_device_rec(c.devices[1], expected);
  expected += R"(],"profiles":[)";
  serialize_profile_rec(c.profiles[0], expected);
  expected += R"(],"murvs":[)";
  serialize_murv_rec(c.murvs[0], expected);
  expected += ',';
  serialize_murv_rec(c.murvs[1], expected);
  expected += "]}";
  std::string doc;
  serialize_config_doc(c, doc);
  EXPECT_EQ(doc, expected);

  std::string one;
  serialize_device_rec(c.devices[1], one);
  EXPECT_EQ(one, R"({"id":"dev-b","name":"Phone","platform":"ios","updated_at":50,"deleted":true})");
}

TEST(ConfigForms, BothFormsReadBackAndOrderIsKept) {
  const ConfigDoc c = sample();
  std::string compact;
  serialize_config_doc(c, compact);
  for (const std::string& text : {config_doc_pretty(c), compact}) {
    auto back = parse_config_doc(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c);
  }
}

TEST(ConfigStore, MissingIsNoneSavedReadsBack) {
  test::TempDir dir;
  auto none = load_config_doc(dir.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(save_config_doc(dir.path(), sample()));
  auto back = load_config_doc(dir.path());
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, sample());
}

}  // namespace
}  // namespace zelm::docs
