// The emergency commands against a started agent: the kind of a request,
// the typed sentence (compared in its normalised form, inside the engine's
// redemption) and the German refusals with their notices.
#include "app/commands/emergency_commands.h"

#include <gtest/gtest.h>

#include "app/commands/tests/commands_fixture.h"
#include "core/engine/block_view.h"
#include "core/engine/emergency.h"
#include "core/docs/local_doc.h"

namespace zelm::app::commands::test {
namespace {

TEST(TicketKindOf, OnlyTheExactWordEndAsksForAnEnd) {
  EXPECT_EQ(ticket_kind_of("end"), docs::TicketKind::end);
  for (std::string_view k : {"End", "END", " end", "end ", "", "stop", "pause"}) {
    EXPECT_EQ(ticket_kind_of(k), docs::TicketKind::pause) << k;
  }
}

TEST(SentenceMatches, WhiteSpaceCaseAndAccentsDoNotCountPunctuationDoes) {
  struct Case {
    std::string name;
    std::optional<std::string> typed;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"Lesen", "Ich beende Lesen ohne murv", true},
      {"Lesen", "  ich   BEENDE lesen ohne MURV ", true},
      {"Lesen", "Ich\tbeende\nLesen\u00a0ohne murv", true},
      {"Lesen", "Ich beende Lesen ohne murv.", false},
      {"Lesen", "Ich beende Lesen", false},
      {"Lesen", std::nullopt, false},
      {"Lesen", "", false},
      {"Café", "Ich beende Cafe ohne murv", true},
      {"Straße", "Ich beende Strasse ohne murv", false},
      {"Straße", "ich beende STRAßE ohne murv", true},
      {"Two  Words", "Ich beende two words ohne murv", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sentence_matches(c.typed, c.name), c.ok) << c.name << " / " << c.typed.value_or("-");
  }
  EXPECT_EQ(unlock_sentence("Lesen"), "Ich beende Lesen ohne murv");
}

class EmergencyCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    add_profile("p", {me()}, {"a.exe"}, {}, "Lesen");
    start_block("p");
  }
  bool blocking() { return engine::effective_block(core()).active; }
  void expect_refusal(const Result<void, std::string>& r, std::string_view text, bool notice_set) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
    EXPECT_EQ(notice(), notice_set ? std::optional<std::string>(std::string(text)) : std::nullopt);
    clear_notice();
  }
};

TEST_F(EmergencyCommandsTest, EndNeedsTheSentenceBeforeTheWaitIsLookedAt) {
  ASSERT_TRUE(request_emergency(agent(), "p", "end").ok());
  EXPECT_EQ(notice(), std::nullopt);

  expect_refusal(complete_emergency(agent(), "p", std::string("falsch")),
                 "Der Satz stimmt nicht.", true);
  expect_refusal(complete_emergency(agent(), "p", std::nullopt), "Der Satz stimmt nicht.", true);
  expect_refusal(complete_emergency(agent(), "p", std::string("ich beende lesen ohne murv")),
                 "Die Wartezeit ist noch nicht abgelaufen.", true);
  EXPECT_TRUE(engine::emergency_status(core(), "p")) << "the request stays";

  clock_->advance(30 * 60);
  expect_refusal(complete_emergency(agent(), "p", std::string("Ich beende Lesen ohne murv.")),
                 "Der Satz stimmt nicht.", true);
  EXPECT_TRUE(blocking());
  ASSERT_TRUE(complete_emergency(agent(), "p", std::string(" ICH beende LESEN ohne murv")).ok());
  EXPECT_FALSE(blocking());
  EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(EmergencyCommandsTest, PauseCompletesWhateverWasTyped) {
  ASSERT_TRUE(request_emergency(agent(), "p", "End ").ok());  // a pause
  clock_->advance(5 * 60);
  ASSERT_TRUE(complete_emergency(agent(), "p", std::nullopt).ok());
  EXPECT_FALSE(blocking()) << "paused";
  expect_refusal(request_emergency(agent(), "p", "pause"),
                 "Ungültige Eingabe: emergency pause already running", true);
}

TEST_F(EmergencyCommandsTest, RefusalsAndTheirNotices) {
  add_profile("idle", {me()}, {}, {}, "Ruhig");
  add_profile("strict", {me()}, {}, {}, "Streng", "strict");
  start_block("strict");

  expect_refusal(request_emergency(agent(), "nope", "end"), "Nicht gefunden.", true);
  expect_refusal(request_emergency(agent(), "idle", "end"),
                 "Ungültige Eingabe: profile is not active on this device", true);
  expect_refusal(request_emergency(agent(), "strict", "pause"),
                 "Für dieses Profil ist gerade keine Notfall-Pause möglich.", true);
  expect_refusal(complete_emergency(agent(), "p", std::nullopt), "Nicht gefunden.", true);
  expect_refusal(complete_emergency(agent(), "idle", std::nullopt), "Nicht gefunden.", true);

  // Twice the same kind: one request, with the first request's times.
  ASSERT_TRUE(request_emergency(agent(), "p", "end").ok());
  const auto first = engine::emergency_status(core(), "p");
  clock_->advance(60);
  ASSERT_TRUE(request_emergency(agent(), "p", "end").ok());
  EXPECT_EQ(engine::emergency_status(core(), "p"), first);

  clock_->advance(30 * 60 + 300);  // past the window
  expect_refusal(complete_emergency(agent(), "p", std::string("Ich beende Lesen ohne murv")),
                 "Die Anfrage ist abgelaufen. Starte sie neu.", true);
  EXPECT_TRUE(blocking());

  cancel_emergency(agent(), "p");
  cancel_emergency(agent(), "nope");
  EXPECT_EQ(notice(), std::nullopt);
}

// The page polled one request; before the command's transaction another
// writer (a second window, the other process) replaced it with the other
// kind. The command goes by the request its transaction finds: an end found
// there needs the sentence, a pause found there does not.
TEST_F(EmergencyCommandsTest, TheRedemptionGoesByTheRequestItsTransactionFinds) {
  struct Case {
    std::string id;
    std::string_view polled;  // the request the page showed
    std::string_view found;   // the request in the documents when the command stores
    std::optional<std::string> typed;
    std::optional<std::string> error;
    bool ended;
    bool paused;
  };
  const std::vector<Case> cases = {
      {"a", "pause", "end", std::nullopt, "Der Satz stimmt nicht.", false, false},
      {"b", "pause", "end", "Ich beende Lesen ohne murv", std::nullopt, true, false},
      {"c", "end", "pause", std::nullopt, std::nullopt, false, true},
  };
  auto pending = [&](const std::string& id) {
    auto local = docs::load_local_doc(store_dir());
    EXPECT_TRUE(local.ok() && local->has_value());
    if (!local.ok() || !local->has_value()) return docs::EmergencyRec{};
    auto it = (**local).emergency.find(id);
    return it == (**local).emergency.end() ? docs::EmergencyRec{} : it->second;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    add_profile(c.id, {me()}, {"a.exe"}, {}, "Lesen");
    start_block(c.id);
    // The request the other writer leaves, as the engine makes it.
    ASSERT_TRUE(request_emergency(agent(), c.id, c.found).ok());
    const std::optional<docs::TicketRec> found = pending(c.id).ticket;
    ASSERT_TRUE(found);
    cancel_emergency(agent(), c.id);
    ASSERT_TRUE(request_emergency(agent(), c.id, c.polled).ok());
    clock_->advance(30 * 60);  // both kinds are ready now
    another_writer_ = [&] {
      auto local = docs::load_local_doc(store_dir());
      ASSERT_TRUE(local.ok() && local->has_value());
      docs::LocalDoc doc = **local;
      doc.emergency.at(c.id).ticket = found;
      ASSERT_TRUE(docs::save_local_doc(store_dir(), doc));
    };

    auto r = complete_emergency(agent(), c.id, c.typed);
    EXPECT_FALSE(another_writer_) << "the other writer came in";
    EXPECT_EQ(r.ok() ? std::nullopt : std::optional<std::string>(r.error()), c.error);
    auto state = store::read_store_file(store_dir(), store::kStateFile);
    ASSERT_TRUE(state.ok() && state->has_value());
    auto parsed = docs::parse_state_doc(**state);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(!parsed->profiles.at(c.id).active, c.ended);
    if (!c.ended) {
      const docs::EmergencyRec rec = pending(c.id);
      EXPECT_EQ(rec.paused_until.has_value(), c.paused);
      if (c.error) {
        EXPECT_EQ(rec.ticket, found) << "a refusal leaves the request";
      }
    }
    clear_notice();
  }
}

TEST_F(EmergencyCommandsTest, UnreadableDocumentsNeverEndTheBlock) {
  ASSERT_TRUE(request_emergency(agent(), "p", "end").ok());
  clock_->advance(30 * 60);
  ASSERT_TRUE(store::store_atomic(store_dir(), store::kLocalFile, "{ not json"));
  auto r = complete_emergency(agent(), "p", std::string("Ich beende Lesen ohne murv"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Speicherfehler: ", 0), 0u) << r.error();
  EXPECT_EQ(notice(), r.error());
  auto state = store::read_store_file(store_dir(), store::kStateFile);
  ASSERT_TRUE(state.ok() && state->has_value());
  auto parsed = docs::parse_state_doc(**state);
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->profiles.at("p").active) << "the block still runs";
}

}  // namespace
}  // namespace zelm::app::commands::test
