// Every action of the views: what the user does, the command and the
// arguments the page sends, the confirmation it asks and the toast it
// shows; a "no" to a confirmation sends nothing.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { suite, missing, variant, sent, settle, NOW } from "./harness.mjs";

const skip = missing() || false;
const timeout = 120_000;
const open = suite({ before, after, afterEach });
const at = (v) => `window.ZELM_ROLE='main';window.ZELM_VIEW='${v}';`;
const LESEN = "0d2c6a1e-5b4f-4c3d-8e7a-9f1b2c3d4e01";
const FOKUS = "7e9f1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a02";
const ABENDS = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c03";
const IPHONE = "a1f0c3d2-7b6e-4d5c-9e8f-0a1b2c3d4e5f";
const OFFER = { qr: "zelm-join:1?d=x", code: "123456", expiresAt: NOW + 600, svg: "<svg></svg>" };
// requests with both requests ready
const ready = variant("requests", (s) => {
  for (const p of s.profiles) if (p.ticket) p.ticket.readyAt = NOW - 1;
});

const click = (sel) => (f) => f.page.click(sel);
// The box of a switch is hidden; the user clicks its track.
const track = (id) => `label.switch:has([data-toggle="${id}"]) span`;
const type = (sel, text, then) => async (f) => {
  await f.page.fill(sel, text);
  await then(f);
};

const ACTIONS = [
  // profiles view
  { what: "switch a profile on", view: "profiles", state: "free", run: click(track(ABENDS)), sent: [["set_on_this_device", { id: ABENDS, on: true }]] },
  { what: "switch a profile off", view: "profiles", state: "free", run: click(track(FOKUS)), sent: [["set_on_this_device", { id: FOKUS, on: false }]] },
  { what: "Ganzer Bildschirm", view: "profiles", state: "free", run: click(`[data-full="${LESEN}"]`), sent: [["set_full_screen", { id: LESEN }]] },
  { what: "Apps & Websites", view: "profiles", state: "free", run: click(`[data-partial="${FOKUS}"]`), sent: [] },
  { what: "add a program, trimmed", view: "profiles", state: "free", run: type(`#app-${LESEN}`, "  Notepad  ", click(`[data-addapp="${LESEN}"]`)), sent: [["add_app", { id: LESEN, input: "Notepad" }]] },
  { what: "add a program by Enter", view: "profiles", state: "free", run: type(`#app-${LESEN}`, "steam", (f) => f.page.press(`#app-${LESEN}`, "Enter")), sent: [["add_app", { id: LESEN, input: "steam" }]] },
  { what: "add nothing", view: "profiles", state: "free", run: type(`#app-${LESEN}`, "  ", click(`[data-addapp="${LESEN}"]`)), sent: [] },
  { what: "remove a program", view: "profiles", state: "free", run: click(`[data-rmapp="${LESEN}"][data-exe="discord.exe"]`), sent: [["remove_app", { id: LESEN, exe: "discord.exe" }]] },
  { what: "pick a running program", view: "profiles", state: "free", run: async (f) => { await f.page.click(`[data-pick="${LESEN}"]`); await settle(f.page); await f.page.click("[data-pickapp]"); }, sent: [["running_apps", {}], ["add_app", { id: LESEN, input: "code.exe" }]] },
  { what: "add a website by Enter", view: "profiles", state: "free", run: type(`#domain-${LESEN}`, " https://www.Twitch.tv/x ", (f) => f.page.press(`#domain-${LESEN}`, "Enter")), sent: [["add_domain", { id: LESEN, input: "https://www.Twitch.tv/x" }]] },
  { what: "remove a website", view: "profiles", state: "free", run: click(`[data-rmdomain="${LESEN}"][data-domain="reddit.com"]`), sent: [["remove_domain", { id: LESEN, domain: "reddit.com" }]] },
  { what: "add to a running profile", view: "profiles", state: "blocked", run: type(`#domain-${LESEN}`, "twitch.tv", click(`[data-adddomain="${LESEN}"]`)), sent: [["add_domain", { id: LESEN, input: "twitch.tv" }]] },
  // devices view
  {
    what: "remove a device, confirmed", view: "devices", state: "free", run: click(`[data-rmdevice="${IPHONE}"]`),
    dialogs: ["confirm: Annas iPhone entfernen? Das Gerät wird nicht mehr mitgesperrt."], sent: [["remove_device", { id: IPHONE }]], toast: "Annas iPhone entfernt",
  },
  {
    what: "remove a device, declined", view: "devices", state: "free", confirm: false, run: click(`[data-rmdevice="${IPHONE}"]`),
    dialogs: ["confirm: Annas iPhone entfernen? Das Gerät wird nicht mehr mitgesperrt."], sent: [],
  },
  { what: "sync now", view: "devices", state: "free", run: click("[data-sync]"), sent: [["sync_now", {}]], toast: "Abgleich gestartet" },
  { what: "pair from the devices view", view: "devices", state: "free", run: click("[data-open=pair]"), sent: [["pairing_offer", {}]] },
  // settings view
  {
    what: "leave the account, confirmed", view: "settings", state: "free", run: click("[data-leave]"),
    dialogs: ["confirm: Diesen PC entkoppeln? Profile und Schlüssel werden hier gelöscht."], sent: [["leave_account", {}]], toast: "Entkoppelt", tab: "START",
  },
  {
    what: "leave the account, declined", view: "settings", state: "free", confirm: false, run: click("[data-leave]"),
    dialogs: ["confirm: Diesen PC entkoppeln? Profile und Schlüssel werden hier gelöscht."], sent: [], tab: "EINSTELLUNGEN",
  },
  {
    what: "leave the account, refused", view: "settings", state: "free", fail: { leave_account: "Speicherfehler: voll" }, run: click("[data-leave]"),
    dialogs: ["confirm: Diesen PC entkoppeln? Profile und Schlüssel werden hier gelöscht."], sent: [["leave_account", {}]], toast: "Speicherfehler: voll", tab: "START",
  },
  { what: "quit", view: "settings", state: "free", run: click("[data-quit]"), sent: [["quit_app", {}]] },
  { what: "remove zelm", view: "settings", state: "free", run: click("[data-uninstall]"), sent: [["uninstall", {}]] },
  {
    what: "remove zelm, refused", view: "settings", state: "free", fail: { uninstall: "Während eine Sperre läuft, lässt sich zelm nicht entfernen." },
    run: click("[data-uninstall]"), sent: [["uninstall", {}]], toast: "Während eine Sperre läuft, lässt sich zelm nicht entfernen.",
  },
  // emergency overlay
  { what: "ask for a pause", view: "emergency", state: "blocked", run: click(`[data-emreq="${LESEN}"][data-kind=pause]`), sent: [["request_emergency", { id: LESEN, kind: "pause" }]] },
  { what: "ask for an end", view: "emergency", state: "blocked", run: click(`[data-emreq="${LESEN}"][data-kind=end]`), sent: [["request_emergency", { id: LESEN, kind: "end" }]] },
  { what: "withdraw a request", view: "emergency", state: "requests", run: click(`[data-emcancel="${ABENDS}"]`), sent: [["cancel_emergency", { id: ABENDS }]] },
  { what: "complete a pause", view: "emergency", state: ready, run: click(`[data-emdone="${ABENDS}"]`), sent: [["complete_emergency", { id: ABENDS, typed: null }]], overlay: false },
  {
    what: "complete an end with the sentence, trimmed", view: "emergency", state: ready,
    run: type(`#sentence-${LESEN}`, "  ich beende lesen ohne murv ", (f) => f.page.press(`#sentence-${LESEN}`, "Enter")),
    sent: [["complete_emergency", { id: LESEN, typed: "ich beende lesen ohne murv" }]], overlay: false,
  },
  { what: "close the emergency overlay", view: "emergency", state: "blocked", run: click("[data-emclose]"), sent: [], overlay: false },
  // pairing overlay
  { what: "cancel pairing", view: "pair", state: "free", run: click("[data-pairclose]"), sent: [["pairing_offer", {}], ["cancel_pairing", {}]], overlay: false },
  { what: "done after pairing", view: "home", state: "joined", run: click("[data-pairdone]"), sent: [["clear_paired", {}]], overlay: false, tab: "PROFILE" },
];

test("the action table", { skip, timeout }, async () => {
  for (const c of ACTIONS) {
    const fail = c.fail || {};
    const table = {
      pairing_offer: () => OFFER,
      running_apps: () => [{ exe: "code.exe", name: "Code" }],
      add_app: (a) => a.input,
      add_domain: (a) => a.input,
    };
    for (const [cmd, text] of Object.entries(fail)) table[cmd] = () => { throw text; };
    const f = await open(c.state, { globals: at(c.view), table });
    f.confirm = c.confirm !== false;
    const before = sent(f).length;
    await c.run(f);
    await settle(f.page);
    assert.deepEqual(sent(f).slice(c.view === "pair" ? 0 : before), c.sent, c.what);
    assert.deepEqual(f.dialogs, c.dialogs || [], c.what + ": confirmations");
    const toast = (await f.page.isVisible("#toast")) ? await f.page.textContent("#toast") : null;
    assert.equal(toast, c.toast || null, c.what + ": toast");
    if (c.tab) assert.equal(await f.page.textContent(".tab.on"), c.tab, c.what + ": tab");
    if (c.overlay === false) assert.equal(await f.page.locator("nav.tabs").count(), 1, c.what + ": overlay closed");
  }
});

test("a refused switch goes back to what the state says", { skip, timeout }, async () => {
  const f = await open("free", { globals: at("profiles"), table: { set_on_this_device: () => { throw "Ein Profil braucht mindestens ein Gerät."; } } });
  await f.page.click(track(FOKUS));
  await settle(f.page);
  assert.equal(await f.page.isChecked(`[data-toggle="${FOKUS}"]`), true);
  assert.equal(await f.page.textContent("#toast"), "Ein Profil braucht mindestens ein Gerät.");
});
