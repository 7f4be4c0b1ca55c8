// The pairing overlay: waiting for the offer, the QR code with the code
// and its countdown, the device that joined with the profile switches,
// "Fertig", and every way of leaving, each of which withdraws an offer
// that may still be open.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { suite, missing, variant, sent, settle, NOW, artifact } from "./harness.mjs";
import { describeIn } from "./views.mjs";

const skip = missing() || false;
const timeout = 60_000;
const open = suite({ before, after, afterEach });
const at = (v) => `window.ZELM_ROLE='main';window.ZELM_VIEW='${v}';`;
const SVG = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="232" height="232" viewBox="0 0 232 232" shape-rendering="crispEdges"><path d="M0 0h232v232H0z" fill="#ffffff"/><path fill="#111827" d="M32 32h8v8h-8z"/></svg>';
const OFFER = { qr: "zelm-join:1?d=x", code: "123456", expiresAt: NOW + 600, svg: SVG };

function held() {
  let release;
  const promise = new Promise((r) => (release = r));
  return { promise, release };
}
const cmds = (f) => sent(f).map(([c]) => c);
const tabs = (f) => f.page.locator("nav.tabs").count();
const sheet = (f) => describeIn(f.page, "main > .sheet");

test("pairing: waiting, the code, a device joins, Fertig, the profiles tab", { skip, timeout }, async () => {
  const offer = held();
  const f = await open("free", { globals: at("devices"), table: { pairing_offer: () => offer.promise } });
  await f.page.click("[data-open=pair]");
  await settle(f.page);
  assert.equal(await tabs(f), 0, "the overlay takes the place of the tabs");
  assert.deepEqual(await sheet(f), [["big: KOPPELN.", "lede: Code wird erstellt …"]]);
  offer.release(OFFER);
  await settle(f.page);
  assert.deepEqual(await sheet(f), [[
    "big: KOPPELN.",
    "lede: Öffne zelm auf dem iPhone, tippe auf Einstellungen › Geräte › „Computer koppeln“ und scanne diesen Code. iPhone und PC müssen im selben WLAN sein.",
    "qr: ",
    "code num: 123 456",
    "label sub: CODE GILT NOCH 10:00",
    "actions centered: Abbrechen",
  ]]);
  assert.equal(await f.page.locator(".qr > svg path").count(), 2, "the QR code is drawn from the offer's SVG");
  await f.page.screenshot({ path: artifact("pair.png"), fullPage: true });
  await f.tick(61_000);
  assert.equal(await f.page.textContent(".label.sub .num"), "8:59");
  // The phone joins: the next poll brings its name.
  f.state = variant("joined", () => {});
  await f.tick(1000);
  assert.deepEqual((await describeIn(f.page, "main > .sheet, main > .card")), [
    ["big: GEKOPPELT.", "lede: Mit Pixel 8. Bei welchen Profilen soll dieser PC mitgesperrt werden?"],
    [
      "row: Lesen läuft gerade [x]!",
      "row: Fokus [x]",
      "row: Abends läuft gerade · Einschalten sperrt sofort [ ]",
    ],
  ]);
  assert.deepEqual(await f.page.evaluate(() => [...document.querySelectorAll("main > p, main > .actions")].map((e) => e.className + ": " + e.textContent)), [
    "hint: Was genau gesperrt wird (ganzer Bildschirm oder nur Programme und Websites), stellst du unter „Profile“ ein.",
    "actions centered: Fertig",
  ]);
  await f.page.screenshot({ path: artifact("pair-joined.png"), fullPage: true });
  // A switch of the list.
  await f.page.click('label.switch:has([data-toggle="9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c03"]) span');
  await settle(f.page);
  f.state = variant("joined", (s) => { s.pairedName = null; });
  await f.page.click("[data-pairdone]");
  await settle(f.page);
  assert.deepEqual(sent(f), [
    ["pairing_offer", {}],
    ["set_on_this_device", { id: "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c03", on: true }],
    ["clear_paired", {}],
  ], "the offer was used by the join: Fertig withdraws nothing");
  assert.equal(await f.page.textContent(".tab.on"), "PROFILE");
  await f.tick(3000);
  assert.equal(await tabs(f), 1);
  assert.equal(cmds(f).filter((c) => c === "pairing_offer").length, 1, "no new offer is asked for");
});

test("the countdown stops at 0:00 and no new offer is asked for", { skip, timeout }, async () => {
  const f = await open("free", { globals: at("pair"), table: { pairing_offer: () => OFFER } });
  await f.tick(600_000);
  assert.equal(await f.page.textContent(".label.sub .num"), "0:00");
  await f.tick(5000);
  assert.equal(await f.page.textContent(".label.sub .num"), "0:00");
  assert.equal(await f.page.textContent(".code"), "123 456");
  assert.deepEqual(cmds(f), ["pairing_offer"]);
});

test("every way out withdraws the offer once and shows where it leads", { skip, timeout }, async () => {
  const ways = [
    // (The sheet that waits for the offer has no Abbrechen button.)
    { what: "Abbrechen", leave: (f) => f.page.click("[data-pairclose]"), tab: "START" },
    { what: "Escape", waiting: true, leave: (f) => f.page.keyboard.press("Escape"), tab: "START" },
    { what: "zelmOpen with a tab", waiting: true, leave: (f) => f.page.evaluate(() => zelmOpen("settings")), tab: "EINSTELLUNGEN" },
    { what: "zelmOpen with emergency", waiting: true, leave: (f) => f.page.evaluate(() => zelmOpen("emergency")), emergency: true },
  ];
  for (const waiting of [false, true]) {
    for (const w of ways) {
      if (waiting && !w.waiting) continue;
      const what = w.what + (waiting ? ", while the offer is being made" : "");
      const offer = held();
      const f = await open("blocked", { globals: at("home"), table: { pairing_offer: () => offer.promise } });
      await f.page.evaluate(() => zelmOpen("pair"));
      await settle(f.page);
      if (!waiting) offer.release(OFFER);
      await settle(f.page);
      await w.leave(f);
      await settle(f.page);
      if (waiting) {
        // The offer arrives after the user has left: it is withdrawn too.
        offer.release(OFFER);
        await settle(f.page);
      }
      const cancels = cmds(f).filter((c) => c === "cancel_pairing").length;
      assert.equal(cancels, waiting ? 2 : 1, what + ": cancel_pairing");
      if (w.emergency) {
        assert.deepEqual((await describeIn(f.page, "main > .sheet"))[0].slice(0, 1), ["big: NOTFALL."], what);
      } else {
        assert.equal(await f.page.textContent(".tab.on"), w.tab, what);
      }
      assert.equal(await f.page.locator(".qr").count(), 0, what + ": no code stays on screen");
      await f.tick(2000);
      assert.equal(await f.page.locator(".qr").count(), 0, what + ": nor comes back");
    }
  }
});

test("a failing offer closes the overlay with its text", { skip, timeout }, async () => {
  const f = await open("free", { globals: at("devices"), table: { pairing_offer: () => { throw "Kryptografie-Fehler: kein Zufall"; } } });
  await f.page.click("[data-open=pair]");
  await settle(f.page);
  assert.equal(await f.page.textContent("#toast"), "Kryptografie-Fehler: kein Zufall");
  assert.equal(await f.page.textContent(".tab.on"), "GERÄTE");
  assert.deepEqual(cmds(f), ["pairing_offer"]);
});

test("after Fertig, a late poll with the old name does not bring an empty overlay back", { skip, timeout }, async () => {
  const cleared = held();
  const f = await open("joined", { globals: at("home"), table: { clear_paired: () => cleared.promise } });
  assert.equal(await f.page.locator("[data-pairdone]").count(), 1, "the poll opened the joined overlay");
  await f.page.click("[data-pairdone]");
  await settle(f.page);
  // clear_paired is still running; polls still carry the name.
  await f.tick(2000);
  assert.equal(await tabs(f), 1, "the overlay stays closed while the name is cleared");
  assert.equal(await f.page.textContent(".tab.on"), "PROFILE");
  f.state = variant("joined", (s) => { s.pairedName = null; });
  cleared.release(null);
  await settle(f.page);
  await f.tick(2000);
  assert.equal(await tabs(f), 1);
  assert.equal(await f.page.textContent(".tab.on"), "PROFILE");
  assert.deepEqual(cmds(f), ["clear_paired"]);
});

test("an overlay brought by a name closes when the name goes without Fertig", { skip, timeout }, async () => {
  const f = await open("joined", { globals: at("profiles") });
  assert.equal(await tabs(f), 0);
  f.state = variant("joined", (s) => { s.pairedName = null; });
  await f.tick(1000);
  assert.equal(await tabs(f), 1, "not left on \"Code wird erstellt …\"");
  assert.equal(await f.page.textContent(".tab.on"), "PROFILE");
  assert.deepEqual(cmds(f), []);
});

test("a failing clear_paired: the profiles tab, then the joined overlay again", { skip, timeout }, async () => {
  const f = await open("joined", { globals: at("home"), table: { clear_paired: () => { throw "Speicherfehler: voll"; } } });
  await f.page.click("[data-pairdone]");
  await settle(f.page);
  assert.equal(await f.page.textContent("#toast"), "Speicherfehler: voll");
  assert.equal(await f.page.textContent(".tab.on"), "PROFILE");
  await f.tick(1000);
  assert.equal(await f.page.locator("[data-pairdone]").count(), 1);
});

test("Fertig withdraws an offer asked for while the name was already there", { skip, timeout }, async () => {
  const f = await open("joined", { globals: at("home"), table: { pairing_offer: () => OFFER } });
  await f.page.keyboard.press("Escape"); // leaves, withdraws nothing open
  await settle(f.page);
  await f.page.evaluate(() => zelmOpen("pair")); // a new offer, hidden behind the joined form
  await settle(f.page);
  assert.equal(await f.page.locator("[data-pairdone]").count(), 1);
  f.state = variant("joined", (s) => { s.pairedName = null; });
  await f.page.click("[data-pairdone]");
  await settle(f.page);
  assert.deepEqual(cmds(f), ["cancel_pairing", "pairing_offer", "cancel_pairing", "clear_paired"]);
});

test("no profiles after a join; a lock window never asks for an offer", { skip, timeout }, async () => {
  const f = await open(variant("joined", (s) => { s.profiles = []; }), { globals: at("home") });
  assert.deepEqual(await f.page.evaluate(() => [...document.querySelectorAll("main > p, main > .actions")].map((e) => e.textContent)), [
    "Noch keine Profile. Lege sie in zelm auf dem iPhone an.",
    "Was genau gesperrt wird (ganzer Bildschirm oder nur Programme und Websites), stellst du unter „Profile“ ein.",
    "Fertig",
  ]);
  const g = await open("joined", { globals: "window.ZELM_ROLE='lock';window.ZELM_PRIMARY=true;" });
  await g.page.evaluate(() => zelmOpen("pair"));
  await g.tick(2000);
  assert.deepEqual(cmds(g), []);
  assert.equal(await g.page.locator(".lockscreen .words").count(), 1);
});
