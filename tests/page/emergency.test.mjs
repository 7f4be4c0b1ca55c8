// The emergency overlay by case, a request from asking to completing with
// the counters enabling the button in place, and the lock screen of the
// primary and of the other lock windows.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { suite, missing, variant, sent, settle, NOW, artifact } from "./harness.mjs";
import { describeIn } from "./views.mjs";

const skip = missing() || false;
const timeout = 60_000;
const open = suite({ before, after, afterEach });
const MAIN = "window.ZELM_ROLE='main';window.ZELM_VIEW='emergency';";
const LOCK = "window.ZELM_ROLE='lock';window.ZELM_PRIMARY=true;";
const LESEN = "0d2c6a1e-5b4f-4c3d-8e7a-9f1b2c3d4e01";
const ABENDS = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c03";
const profile = (s, id) => s.profiles.find((p) => p.id === id);
const entry = (s, id) => s.active.find((a) => a.profileId === id);
const overlay = (f, root = "main") => describeIn(f.page, root + " > *");
const END = "option end: OHNE murv BEENDEN 30 Minuten warten, dann einen Satz eintippen. Lesen endet auf allen Geräten. Beenden anfordern";
const lesenOptions = (pause) => [
  "option pause: NOTFALL-PAUSE " + pause + " Pause anfordern",
  END,
];

test("the emergency overlay by case", { skip, timeout }, async () => {
  const head = ["big: NOTFALL.", "lede: Ohne murv geht es nur mit Wartezeit. Deine anderen Geräte erfahren davon."];
  const pause = (left) => "5 Minuten warten, dann 10 Minuten frei. Danach sperrt zelm wieder." + left;
  const cases = [
    { what: "nothing active", state: "free", want: [["big: ALLES FREI.", "lede: Gerade ist nichts gesperrt.", "button: Schließen"]] },
    {
      what: "nothing active, in the lock window", state: "free", globals: LOCK, root: ".lockpanel",
      want: [["big: ALLES FREI.", "lede: Gerade ist nichts gesperrt.", "button: Zurück"]],
    },
    { what: "one profile, three pauses left, no name title", state: "blocked", parts: lesenOptions(pause(" Noch 3 Pausen übrig.")) },
    { what: "one pause left", state: variant("blocked", (s) => { s.active[0].pausesLeft = 1; }), parts: lesenOptions(pause(" Noch 1 Pause übrig.")) },
    { what: "no pause left", state: variant("blocked", (s) => { s.active[0].pausesLeft = 0; }), parts: [END] },
    { what: "unlimited pauses", state: variant("blocked", (s) => { s.active[0].pausesLeft = null; }), parts: lesenOptions(pause("")) },
    { what: "no waiting for a pause", state: variant("blocked", (s) => { profile(s, LESEN).policy.pauseWaitMin = 0; }), parts: lesenOptions("10 Minuten frei. Danach sperrt zelm wieder. Noch 3 Pausen übrig.") },
    {
      what: "a strict profile",
      state: variant("blocked", (s) => { Object.assign(profile(s, LESEN), { strictness: "streng", policy: { pauseWaitMin: null, pauseDurationMin: 0, pausesPerActivation: 0, endWaitMin: 60 } }); }),
      parts: [END.replace("30 Minuten", "60 Minuten")],
    },
    { what: "a paused profile", state: "paused", parts: ["option pause: PAUSE LÄUFT Lesen ist bis 09:12 pausiert. Danach sperrt zelm wieder."] },
    {
      what: "two profiles with their requests, each under its name", state: "requests",
      parts: [
        "label sectionlabel: LESEN",
        "sheet: BEENDEN IN 1:30 Dann tippe genau diesen Satz: Ich beende Lesen ohne murv Ohne murv beenden Abbrechen Nach der Wartezeit hast du 5:00 Zeit.",
        "label sectionlabel: ABENDS",
        "sheet: PAUSE IN 0:30 Danach ist Abends 15 Minuten pausiert. Pause starten Abbrechen",
      ],
    },
  ];
  for (const c of cases) {
    const f = await open(c.state, { globals: c.globals || MAIN });
    if (c.globals) await f.page.evaluate(() => zelmOpen("emergency"));
    const got = await overlay(f, c.root);
    if (c.want) assert.deepEqual(got, c.want, c.what);
    if (c.parts) {
      // Between the head sheet and the closing actions: the parts of the profiles.
      const parts = await f.page.evaluate((root) => [...document.querySelector(root).children].slice(1, -1)
        .map((e) => e.className + ": " + e.innerText.replace(/\s+/g, " ").trim()), c.root || "main");
      assert.deepEqual(parts, c.parts, c.what);
      assert.deepEqual(got[0], head, c.what);
      assert.deepEqual(got.at(-1), ["button: Schließen"], c.what);
    }
  }
  const f = await open("requests", { globals: MAIN });
  await f.page.screenshot({ path: artifact("emergency.png"), fullPage: true });
  // The request parts in detail: the counter of a pause is hot, the input takes no help.
  const details = await f.page.evaluate(() => ({
    counters: [...document.querySelectorAll(".countdown")].map((e) => e.className + " " + e.dataset.until),
    input: ["id", "placeholder", "spellcheck", "autocomplete"].map((a) => document.querySelector(".input input").getAttribute(a)),
    done: [...document.querySelectorAll("[data-emdone]")].map((b) => b.className + " " + b.dataset.ready + " " + b.disabled),
  }));
  assert.deepEqual(details, {
    counters: ["big countdown num " + (NOW + 90), "big countdown num hot " + (NOW + 30)],
    input: ["sentence-" + LESEN, "Satz eintippen", "false", "off"],
    done: ["pill deep " + (NOW + 90) + " true", "pill hot " + (NOW + 30) + " true"],
  });
});

test("a pause: asked for, waited for, enabled in place at readyAt, taken", { skip, timeout }, async () => {
  const f = await open("blocked", { globals: "window.ZELM_ROLE='main';window.ZELM_VIEW='home';" });
  await f.page.click("[data-open=emergency]");
  f.state = variant("blocked", (s) => {
    profile(s, LESEN).ticket = { kind: "pause", requestedAt: NOW, readyAt: NOW + 300, expiresAt: null };
  });
  await f.page.click(`[data-emreq="${LESEN}"][data-kind=pause]`);
  await settle(f.page);
  const start = '[data-emdone="' + LESEN + '"]';
  assert.equal(await f.page.textContent(".countdown"), "5:00");
  assert.equal(await f.page.isDisabled(start), true);
  assert.equal(await f.page.locator(".hint").count(), 0, "a pause request does not expire");
  await f.page.evaluate(() => { document.querySelector("[data-emdone]").dataset.mark = "same"; });
  await f.tick(299_000);
  assert.equal(await f.page.textContent(".countdown"), "0:01");
  assert.equal(await f.page.isDisabled(start), true);
  await f.tick(1000);
  assert.equal(await f.page.isDisabled(start), false, "enabled at readyAt");
  assert.equal(await f.page.getAttribute(start, "data-mark"), "same", "by the counters, without a render");
  f.state = variant("paused", () => {});
  await f.page.click(start);
  await settle(f.page);
  assert.deepEqual(sent(f), [
    ["request_emergency", { id: LESEN, kind: "pause" }],
    ["complete_emergency", { id: LESEN, typed: null }],
  ]);
  assert.equal(await f.page.locator("nav.tabs").count(), 1, "the overlay closes");
  assert.equal(await f.page.getAttribute(".poster", "class"), "poster pause");
  await f.page.evaluate(() => zelmOpen("emergency"));
  assert.equal(await f.page.textContent(".option.pause h3"), "PAUSE LÄUFT");
});

test("an end: the sentence typed, refused, kept, then accepted; withdrawing returns to the options", { skip, timeout }, async () => {
  let refuse = true;
  const f = await open("requests", {
    globals: MAIN,
    table: { complete_emergency: () => { if (refuse) throw "Der Satz stimmt nicht."; return null; } },
  });
  const input = "#sentence-" + LESEN;
  const done = '[data-emdone="' + LESEN + '"]';
  await f.page.fill(input, "Ich beende Lesen ohne murv.");
  await f.page.press(input, "Enter");
  await settle(f.page);
  assert.deepEqual(sent(f), [], "Enter does nothing while the wait runs");
  await f.tick(90_000);
  assert.equal(await f.page.isDisabled(done), false);
  await f.page.press(input, "Enter");
  await settle(f.page);
  assert.deepEqual(sent(f), [["complete_emergency", { id: LESEN, typed: "Ich beende Lesen ohne murv." }]]);
  assert.equal(await f.page.textContent("#toast"), "Der Satz stimmt nicht.");
  assert.equal(await f.page.inputValue(input), "Ich beende Lesen ohne murv.", "the overlay and the text stay");
  await f.tick(1000);
  assert.equal(await f.page.inputValue(input), "Ich beende Lesen ohne murv.");
  refuse = false;
  await f.page.fill(input, "  Ich beende Lesen ohne murv  ");
  f.state = variant("requests", (s) => {
    s.active.shift();
    s.block.profileIds = [ABENDS];
    Object.assign(profile(s, LESEN), { active: false, locked: false, ticket: null });
    s.lockSubtitle = "Abends ist aktiv · seit 09:00";
  });
  await f.page.click(done);
  await settle(f.page);
  assert.deepEqual(sent(f)[1], ["complete_emergency", { id: LESEN, typed: "Ich beende Lesen ohne murv" }]);
  assert.equal(await f.page.locator("nav.tabs").count(), 1, "the overlay closes");
  // The typed text is gone with the request: a new end request starts empty.
  f.state = variant("requests", () => {});
  await f.page.evaluate(() => zelmOpen("emergency"));
  await f.tick(1000);
  assert.equal(await f.page.inputValue(input), "");
  // Abbrechen withdraws; the options come back with the next state.
  f.state = variant("requests", (s) => { profile(s, ABENDS).ticket = null; });
  await f.page.click(`[data-emcancel="${ABENDS}"]`);
  await settle(f.page);
  assert.deepEqual(sent(f).at(-1), ["cancel_emergency", { id: ABENDS }]);
  const abends = await f.page.evaluate(() => [...document.querySelectorAll("main > .option")].map((e) => e.querySelector("h3").textContent));
  assert.deepEqual(abends, ["NOTFALL-PAUSE", "OHNE murv BEENDEN"]);
  // Escape closes the overlay.
  await f.page.keyboard.press("Escape");
  assert.equal(await f.page.locator("nav.tabs").count(), 1);
});

test("the lock screen of the primary window and of the others", { skip, timeout }, async () => {
  const screen = [
    ["word: zelm", "label: LESEN IST AKTIV · SEIT 08:35"],
    ["span: HOL", "span: DEINEN", "span: murv."],
    [],
  ];
  const foot = "p: Scanne den murv mit deinem iPhone, dann ist dieser PC sofort wieder frei.";
  const cases = [
    { what: "primary", globals: LOCK, button: true },
    { what: "primary by default", globals: "window.ZELM_ROLE='lock';", button: true },
    { what: "another monitor", globals: "window.ZELM_ROLE='lock';window.ZELM_PRIMARY=false;", button: false },
  ];
  for (const c of cases) {
    const f = await open("requests", { globals: c.globals, viewport: { width: 1280, height: 720 } });
    assert.equal(await f.page.evaluate(() => document.body.className), "lock", c.what);
    const got = await describeIn(f.page, ".lockscreen > *");
    assert.deepEqual(got.slice(0, 3), screen, c.what);
    assert.deepEqual(got[3], c.button ? [foot, "button: Notfall-Entsperrung"] : [foot], c.what);
    assert.equal(await f.page.locator(".lockscreen img.lockmurv[src='murv.png'][alt='']").count(), 1, c.what);
    assert.equal(await f.page.textContent(".foot p b"), "sofort wieder frei.", c.what);
    if (c.button) {
      await f.page.click("[data-open=emergency]");
      assert.deepEqual((await describeIn(f.page, ".lockpanel > *"))[0][0], "big: NOTFALL.", c.what);
      assert.equal(await f.page.locator(".lockscreen .words").count(), 0, c.what + ": the panel in place of the words");
      await f.page.screenshot({ path: artifact("lock-emergency.png") });
      assert.equal(await f.page.textContent("[data-emclose]"), "Zurück");
      await f.page.click("[data-emclose]");
      assert.equal(await f.page.locator(".lockscreen .words").count(), 1, c.what + ": Zurück");
      await f.page.evaluate(() => zelmOpen("emergency"));
      await f.page.keyboard.press("Escape");
      assert.equal(await f.page.locator(".lockscreen .words").count(), 1, c.what + ": Escape");
    } else {
      await f.page.evaluate(() => zelmOpen("emergency"));
      await f.tick(1000);
      assert.equal(await f.page.locator(".lockpanel").count(), 0, c.what + ": never the panel");
    }
  }
  // A failed start or a state without a block: an empty lock screen.
  for (const state of ["reduced", variant("requests", (s) => { delete s.block; })]) {
    const f = await open(state, { globals: LOCK });
    assert.equal(await f.page.innerHTML("#root"), '<div class="lockscreen"></div>');
  }
});
