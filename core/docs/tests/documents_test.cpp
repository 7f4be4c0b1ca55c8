// local.json, events.json and peers.json through the store: what the next
// write keeps and drops, and that long lists survive in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/docs/events_doc.h"
#include "core/docs/local_doc.h"
#include "core/docs/peers_doc.h"
#include "core/store/store.h"
#include "platform/file.h"
#include "tests/support/child.h"

namespace zelm::docs {
namespace {

std::string file_text(const os::Path& p) {
  auto r = os::read_file(p);
  return r && *r ? **r : std::string("<missing>");
}

TEST(LocalDocForms, OnlyDeviceIdWritesAllSevenKeys) {
  auto doc = parse_local_doc(R"({"device_id":"abc"})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(local_doc_pretty(*doc), R"({
  "schema": 1,
  "device_id": "abc",
  "account_id": null,
  "emergency": {},
  "clock": null,
  "last_global_bypass_at": null,
  "murv_drafts": {}
})");
}

TEST(LocalDocStore, UnknownKeysDroppedDraftsKept) {
  test::TempDir dir;
  const std::string original = R"({"device_id":"d","future":1,"murv_drafts":{"z":{"label":"Z","created_at":3,"extra":0},"a":["A","p",1]},"emergency":{"p":{"session":9,"ticket":["end",1,2,3],"x":[]}}})";
  ASSERT_TRUE(store::store_atomic(dir.path(), store::kLocalFile, original));
  auto loaded = load_local_doc(dir.path());
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().text());
  ASSERT_TRUE(save_local_doc(dir.path(), **loaded));
  EXPECT_EQ(file_text(dir / "local.json"), R"({
  "schema": 1,
  "device_id": "d",
  "account_id": null,
  "emergency": {
    "p": {
      "session": 9,
      "pauses_used": 0,
      "paused_until": null,
      "ticket": {
        "kind": "end",
        "requested_at": 1,
        "ready_at": 2,
        "expires_at": 3
      },
      "tamper_voided": false,
      "ticket_expired": false,
      "bypass_reported": false
    }
  },
  "clock": null,
  "last_global_bypass_at": null,
  "murv_drafts": {
    "a": {
      "label": "A",
      "profile_id": "p",
      "created_at": 1
    },
    "z": {
      "label": "Z",
      "profile_id": null,
      "created_at": 3
    }
  }
})");
  auto again = load_local_doc(dir.path());
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **loaded);
}

TEST(EventsDocStore, TenThousandEventsInOrder) {
  test::TempDir dir;
  EventsDoc doc;
  for (int i = 0; i < 10000; ++i) {
    Event e;
    char id[32];
    std::snprintf(id, sizeof id, "ev-%d", i);
    e.id = id;
    e.type = static_cast<EventType>(i % 8);
    if (i % 3 != 0) e.profile_id = std::string(1, static_cast<char>('a' + i % 17));
    e.device_id = "dev";
    e.at = 1700000000 - i;  // deliberately not sorted
    if (i % 5 == 0) e.reason = "expired";
    if (i % 7 == 0) e.until = e.at + 60;
    doc.events.push_back(e);
  }
  ASSERT_TRUE(save_events_doc(dir.path(), doc));
  auto back = load_events_doc(dir.path());
  ASSERT_TRUE(back && *back);
  ASSERT_EQ((*back)->events.size(), 10000u);
  EXPECT_EQ(**back, doc);
}

TEST(EventsDocForms, OmittedAndNullFields) {
  EventsDoc doc;
  doc.events.push_back(Event{"e1", EventType::clock_tampered, std::nullopt, "d", 5, std::nullopt, std::nullopt});
  doc.events.push_back(Event{"e2", EventType::emergency_pause, "p", "d", 6, std::nullopt, 960});
  EXPECT_EQ(events_doc_pretty(doc), R"({
  "schema": 1,
  "events": [
    {
      "id": "e1",
      "type": "clock_tampered",
      "profile_id": null,
      "device_id": "d",
      "at": 5
    },
    {
      "id": "e2",
      "type": "emergency_pause",
      "profile_id": "p",
      "device_id": "d",
      "at": 6,
      "until": 960
    }
  ]
})");
  EXPECT_EQ(events_doc_pretty(EventsDoc{}), "{\n  \"schema\": 1,\n  \"events\": []\n}");
}

TEST(PeersDocStore, EmptyRecordAndByteOrder) {
  test::TempDir dir;
  PeersDoc doc;
  doc.peers["b"] = PeerRec{};
  doc.peers["B"] = PeerRec{"c", "s", 1, 2, std::nullopt};
  ASSERT_TRUE(save_peers_doc(dir.path(), doc));
  EXPECT_EQ(file_text(dir / "peers.json"), R"({
  "schema": 1,
  "peers": {
    "B": {
      "acked_config": "c",
      "acked_state": "s",
      "last_ok_at": 1,
      "last_attempt_at": 2
    },
    "b": {}
  }
})");
  auto back = load_peers_doc(dir.path());
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, doc);
}

}  // namespace
}  // namespace zelm::docs
