// The profiles view: its cards from the golden states, the two modes of a
// profile with the hint for a whole-screen profile, the list of running
// programs, locked profiles and what is typed.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { suite, missing, variant, sent, settle, artifact } from "./harness.mjs";
import { describeIn } from "./views.mjs";

const skip = missing() || false;
const timeout = 60_000;
const open = suite({ before, after, afterEach });
const PROFILES = "window.ZELM_ROLE='main';window.ZELM_VIEW='profiles';";
const LESEN = "0d2c6a1e-5b4f-4c3d-8e7a-9f1b2c3d4e01";
const FOKUS = "7e9f1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a02";
const ABENDS = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c03";

const cards = (f) => describeIn(f.page, "main > .card");
const cardClasses = (f) => f.page.evaluate(() => [...document.querySelectorAll("main > .card")].map((c) => c.className));
const profile = (s, id) => s.profiles.find((p) => p.id === id);

const lesenLists = (x) => [
  "label sectionlabel: PROGRAMME",
  "row: Chrome chrome.exe" + x,
  "row: Discord discord.exe" + x,
  "input: #app-" + LESEN + " «z. B. discord.exe» Hinzufügen",
  "actions: Aus laufenden Programmen wählen …",
  "label sectionlabel: WEBSITES",
  "row: youtube.com" + x,
  "row: reddit.com" + x,
  "input: #domain-" + LESEN + " «z. B. youtube.com» Hinzufügen",
];

test("the profile cards of the golden states", { skip, timeout }, async () => {
  const lockedHint = "hint: Das Profil läuft gerade. Du kannst nur strenger werden, nicht lockern.";
  const cases = [
    {
      name: "free: partial, whole screen, not on this PC",
      state: "free",
      classes: ["card", "card", "card"],
      want: [
        ["row: LESEN", "row: Gilt für diesen PC [x]", "seg: GANZER BILDSCHIRM | *APPS & WEBSITES!", ...lesenLists(" ×")],
        ["row: FOKUS", "row: Gilt für diesen PC [x]", "seg: *GANZER BILDSCHIRM! | APPS & WEBSITES"],
        ["row: ABENDS", "row: Gilt für diesen PC [ ]"],
      ],
    },
    {
      name: "blocked: a running profile can only be tightened",
      state: "blocked",
      classes: ["card active", "card", "card"],
      want: [
        ["row: LESEN | AKTIV", "row: Gilt für diesen PC [x]!", "seg: GANZER BILDSCHIRM! | *APPS & WEBSITES!", ...lesenLists(""), lockedHint],
        ["row: FOKUS", "row: Gilt für diesen PC [x]", "seg: *GANZER BILDSCHIRM! | APPS & WEBSITES"],
        ["row: ABENDS", "row: Gilt für diesen PC [ ]"],
      ],
    },
    {
      name: "a profile running on the other devices only: no chip, a note, the switch can be turned on",
      state: variant("joined", (s) => { s.pairedName = null; }),
      classes: ["card active", "card", "card"],
      third: ["row: ABENDS", "row: Gilt für diesen PC läuft gerade · Einschalten sperrt sofort [ ]"],
    },
    {
      name: "a locked whole-screen profile",
      state: variant("free", (s) => { profile(s, FOKUS).locked = true; }),
      classes: ["card", "card", "card"],
      second: ["row: FOKUS", "row: Gilt für diesen PC [x]!", "seg: *GANZER BILDSCHIRM! | APPS & WEBSITES!", lockedHint],
    },
  ];
  for (const c of cases) {
    const f = await open(c.state, { globals: PROFILES });
    const got = await cards(f);
    assert.deepEqual(await cardClasses(f), c.classes, c.name);
    if (c.want) assert.deepEqual(got, c.want, c.name);
    if (c.second) assert.deepEqual(got[1], c.second, c.name);
    if (c.third) assert.deepEqual(got[2], c.third, c.name);
    assert.equal((await describeIn(f.page, "main"))[0][0],
      "hint: Profile legst du auf dem iPhone an. Hier wählst du, was sie auf diesem PC sperren.", c.name);
  }
  const f = await open("free", { globals: PROFILES });
  assert.equal(await f.page.getAttribute("main > p.hint", "style"), "margin:0 0 12px");
  await f.page.screenshot({ path: artifact("profiles.png"), fullPage: true });
});

test("not paired, and no profiles", { skip, timeout }, async () => {
  for (const [state, text] of [
    ["unpaired", "Koppel zelm zuerst mit deinem iPhone. Profile legst du dort an."],
    [variant("free", (s) => { s.profiles = []; }), "Noch keine Profile. Lege sie in zelm auf dem iPhone an."],
  ]) {
    const f = await open(state, { globals: PROFILES });
    assert.deepEqual(await describeIn(f.page, "main"), [["empty: " + text]]);
  }
});

test("Apps & Websites on a whole-screen profile: the lists with the hint until something is entered", { skip, timeout }, async () => {
  const f = await open("free", { globals: PROFILES, table: { add_app: (a) => a.input.toLowerCase() + ".exe" } });
  const hint = "hint: Trage Programme oder Websites ein. Solange die Liste leer ist, sperrt zelm hier den ganzen Bildschirm.";
  await f.page.click(`[data-partial="${FOKUS}"]`);
  assert.deepEqual(sent(f), [], "choosing the mode sends nothing");
  assert.deepEqual((await cards(f))[1], [
    "row: FOKUS", "row: Gilt für diesen PC [x]", "seg: GANZER BILDSCHIRM | *APPS & WEBSITES!", hint,
    "label sectionlabel: PROGRAMME", "empty: Keine Programme.",
    "input: #app-" + FOKUS + " «z. B. discord.exe» Hinzufügen",
    "actions: Aus laufenden Programmen wählen …",
    "label sectionlabel: WEBSITES", "empty: Keine Websites.",
    "input: #domain-" + FOKUS + " «z. B. youtube.com» Hinzufügen",
  ]);
  // The hint outlives polls; the first entry ends it.
  await f.tick(2000);
  assert.ok((await cards(f))[1].includes(hint));
  await f.page.fill(`#app-${FOKUS}`, "  Notepad ");
  f.state = variant("free", (s) => {
    Object.assign(profile(s, FOKUS), { fullScreen: false, apps: [{ exe: "notepad.exe", name: "Notepad" }] });
  });
  await f.page.click(`[data-addapp="${FOKUS}"]`);
  await settle(f.page);
  assert.deepEqual(sent(f), [["add_app", { id: FOKUS, input: "Notepad" }]]);
  const now = (await cards(f))[1];
  assert.ok(!now.includes(hint) && now.includes("row: Notepad notepad.exe ×"), now.join("\n"));
  assert.equal(await f.page.inputValue(`#app-${FOKUS}`), "", "the input is cleared after the add");
  // Removing the last entry again keeps the lists, with the hint.
  f.state = variant("free", () => {});
  await f.tick(1000);
  assert.ok((await cards(f))[1].includes(hint));
  // A lock that begins meanwhile hides the lists: a locked profile ignores the choice.
  f.state = variant("free", (s) => { profile(s, FOKUS).locked = true; });
  await f.tick(1000);
  assert.equal((await cards(f))[1][2], "seg: *GANZER BILDSCHIRM! | APPS & WEBSITES!");
  f.state = variant("free", () => {});
  await f.tick(1000);
  // "Ganzer Bildschirm" ends the choice and asks for the whole screen.
  await f.page.click(`[data-full="${FOKUS}"]`);
  await settle(f.page);
  assert.deepEqual(sent(f).slice(1), [["set_full_screen", { id: FOKUS }]]);
  assert.equal((await cards(f))[1][2], "seg: *GANZER BILDSCHIRM! | APPS & WEBSITES");
});

test("the list of running programs", { skip, timeout }, async () => {
  let fail = false;
  const running = [
    { exe: "chrome.exe", name: "Chrome" },
    { exe: "code.exe", name: "Code" },
    { exe: "steam.exe", name: "Steam" },
  ];
  const f = await open("free", {
    globals: PROFILES,
    table: { running_apps: () => { if (fail) throw "kaputt"; return running; }, add_app: (a) => a.input },
  });
  const picker = async () => (await describeIn(f.page, "main .card")).map((c) => c.find((l) => l.startsWith("picker")) || null);
  await f.page.click(`[data-pick="${LESEN}"]`);
  await settle(f.page);
  assert.deepEqual(await picker(), ["picker: Code code.exe | Steam steam.exe", null, null], "programs in the profile are left out");
  assert.equal(await f.page.textContent(`[data-pick="${LESEN}"]`), "Liste schließen");
  // Picked: sent, and gone from the list with the next render.
  f.state = variant("free", (s) => { profile(s, LESEN).apps.push({ exe: "code.exe", name: "Code" }); });
  await f.page.click(`[data-pickapp="${LESEN}"][data-exe="code.exe"]`);
  await settle(f.page);
  assert.deepEqual(sent(f), [["running_apps", {}], ["add_app", { id: LESEN, input: "code.exe" }]]);
  assert.deepEqual(await picker(), ["picker: Steam steam.exe", null, null]);
  // Polls do not fetch the list again.
  await f.tick(3000);
  assert.equal(sent(f).filter(([c]) => c === "running_apps").length, 1);
  // Opening another profile's list closes the first.
  await f.page.click(`[data-partial="${FOKUS}"]`);
  await f.page.click(`[data-pick="${FOKUS}"]`);
  await settle(f.page);
  assert.deepEqual(await picker(), [null, "picker: Chrome chrome.exe | Code code.exe | Steam steam.exe", null]);
  // "Ganzer Bildschirm" closes it; so does a change of tab.
  await f.page.click(`[data-full="${FOKUS}"]`);
  await settle(f.page);
  assert.deepEqual(await picker(), [null, null, null]);
  await f.page.click(`[data-pick="${LESEN}"]`);
  await settle(f.page);
  await f.page.click("[data-view=home]");
  await f.page.click("[data-view=profiles]");
  assert.deepEqual(await picker(), [null, null, null]);
  // A failing list opens empty.
  fail = true;
  await f.page.click(`[data-pick="${LESEN}"]`);
  await settle(f.page);
  assert.deepEqual(await picker(), ["picker: Keine weiteren Programme gefunden.", null, null]);
  await f.page.click(`[data-pick="${LESEN}"]`);
  await settle(f.page);
  assert.deepEqual(await picker(), [null, null, null]);
});

test("typed text stays per profile across polls and tabs; a refused add keeps it", { skip, timeout }, async () => {
  const f = await open("free", { globals: PROFILES, table: { add_domain: () => { throw "„x y“ ist keine gültige Website."; } } });
  await f.page.fill(`#app-${LESEN}`, "disc");
  await f.page.fill(`#domain-${LESEN}`, "x y");
  await f.page.click(`[data-partial="${FOKUS}"]`);
  await f.page.fill(`#app-${FOKUS}`, "steam");
  f.state = variant("free", (s) => { s.notice = "Neu."; });
  await f.tick(1000);
  await f.page.click("[data-view=settings]");
  await f.page.click("[data-view=profiles]");
  const values = () => Promise.all([`#app-${LESEN}`, `#domain-${LESEN}`, `#app-${FOKUS}`].map((s) => f.page.inputValue(s)));
  assert.deepEqual(await values(), ["disc", "x y", "steam"]);
  await f.page.focus(`#domain-${LESEN}`);
  await f.page.keyboard.press("Enter");
  await settle(f.page);
  assert.deepEqual(sent(f), [["add_domain", { id: LESEN, input: "x y" }]]);
  assert.equal(await f.page.textContent("#toast"), "„x y“ ist keine gültige Website.");
  assert.deepEqual(await values(), ["disc", "x y", "steam"]);
  // Blank input sends nothing, by button or by Enter.
  await f.page.fill(`#app-${FOKUS}`, "   ");
  await f.page.click(`[data-addapp="${FOKUS}"]`);
  await f.page.focus(`#app-${FOKUS}`);
  await f.page.keyboard.press("Enter");
  await settle(f.page);
  assert.equal(sent(f).length, 1);
});
