// The devices and settings views from the golden states.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { suite, missing, variant, artifact } from "./harness.mjs";
import { describeIn } from "./views.mjs";

const skip = missing() || false;
const timeout = 60_000;
const open = suite({ before, after, afterEach });
const at = (v) => `window.ZELM_ROLE='main';window.ZELM_VIEW='${v}';`;

test("the devices view: a badge for every sync state, a remove button on every row", { skip, timeout }, async () => {
  const f = await open("devices", { globals: at("devices") });
  const main = (await describeIn(f.page, "main"))[0];
  assert.deepEqual([main.length, main[1]], [2, "hint: Alle Geräte gleichen sich direkt im selben WLAN ab, Ende-zu-Ende verschlüsselt."]);
  assert.deepEqual((await describeIn(f.page, "main > .card"))[0], [
    "label: GEKOPPELTE GERÄTE",
    "row: Annas iPhone iPhone | gleicht ab … ×",
    "row: Annas iPad iPad | ✓ aktuell ×",
    "row: MacBook Mac | nicht erreichbar × (Verbindung abgelehnt)",
    "row: Pixel 8 Android | über das iPhone ×",
    "row: Wohnzimmer-PC Windows-PC | im WLAN ×",
    "row: Laptop Linux | nicht im WLAN ×",
    "actions: Gerät koppeln | Jetzt abgleichen",
  ]);
  const badges = await f.page.evaluate(() => [...document.querySelectorAll(".badge")].map((b) => b.className));
  assert.deepEqual(badges, ["badge wait", "badge ok", "badge wait", "badge off", "badge off", "badge off"]);
  const removes = await f.page.evaluate(() => [...document.querySelectorAll("button.x")].map((b) => [b.title, b.dataset.rmdevice.slice(0, 4), b.dataset.name]));
  assert.deepEqual(removes, [
    ["Entfernen", "a1f0", "Annas iPhone"], ["Entfernen", "b2c3", "Annas iPad"], ["Entfernen", "c4d5", "MacBook"],
    ["Entfernen", "e5f6", "Pixel 8"], ["Entfernen", "08f1", "Wohnzimmer-PC"], ["Entfernen", "f0e1", "Laptop"],
  ]);
  await f.page.screenshot({ path: artifact("devices.png"), fullPage: true });
  // Should the list ever hold this PC, it is marked and cannot be removed.
  const self = await open(variant("devices", (s) => { s.devices[4].id = s.selfId; }), { globals: at("devices") });
  assert.equal((await describeIn(self.page, "main > .card"))[0][5], "row: Wohnzimmer-PC Windows-PC | dieser PC");
  // Not paired: only the poster.
  const g = await open("unpaired", { globals: at("devices") });
  assert.deepEqual(await describeIn(g.page, "main > *"), [
    ["label: GERÄTE", "big: NOCH KEINE.", "p: Koppel zelm mit deinem iPhone.", "actions: Koppeln"],
  ]);
  assert.equal(await g.page.getAttribute("main .poster button", "data-open"), "pair");
});

test("the settings view by case", { skip, timeout }, async () => {
  const still = "Während eine Sperre läuft, bleibt zelm an.";
  const cases = [
    {
      name: "running service with hosts, a block: the three buttons disabled",
      state: "requests",
      cards: [
        ["label: DIESER PC", "row: Name | Arbeits-PC", "row: Website-Sperre | aktiv · 12 Adressen gesperrt", "row: Netzwerk | bereit (Port 52170)", "row: Version | 0.1.0"],
        ["label: KOPPLUNG", "hint: Entkoppeln löscht Profile und Schlüssel auf diesem PC. Deine anderen Geräte bleiben, wie sie sind.", "actions: Entkoppeln!"],
        ["label: zelm", "hint: zelm startet mit Windows und läuft im Infobereich der Taskleiste.", "actions: zelm beenden! | zelm entfernen!", "hint: " + still],
      ],
    },
    {
      name: "running service without hosts, nothing blocked",
      state: "free",
      website: "aktiv", net: "bereit (Port 52170)", buttons: ["actions: Entkoppeln", "actions: zelm beenden | zelm entfernen"],
    },
    {
      name: "not installed: no removal, the network off",
      state: "problems",
      website: "nicht installiert", net: "aus", buttons: ["actions: Entkoppeln", "actions: zelm beenden"],
    },
    {
      name: "installed, service stopped",
      state: variant("free", (s) => { s.service.running = false; s.service.hosts = 8; }),
      website: "läuft nicht",
    },
    {
      name: "another platform: no removal",
      state: variant("free", (s) => { s.platform = "linux"; }),
      buttons: ["actions: Entkoppeln", "actions: zelm beenden"],
    },
    {
      name: "not paired: no Kopplung card",
      state: "unpaired",
      labels: ["label: DIESER PC", "label: zelm"], website: "läuft nicht",
    },
  ];
  for (const c of cases) {
    const f = await open(c.state, { globals: at("settings") });
    const got = await describeIn(f.page, "main > .card");
    if (c.cards) assert.deepEqual(got, c.cards, c.name);
    if (c.website) assert.equal(got[0][2], "row: Website-Sperre | " + c.website, c.name);
    if (c.net) assert.equal(got[0][3], "row: Netzwerk | " + c.net, c.name);
    if (c.buttons) assert.deepEqual(got.slice(1).map((card) => card.find((l) => l.startsWith("actions"))), c.buttons, c.name);
    if (c.labels) assert.deepEqual(got.map((card) => card[0]), c.labels, c.name);
    if (!c.cards) assert.ok(!got.flat().includes("hint: " + still), c.name);
  }
});
