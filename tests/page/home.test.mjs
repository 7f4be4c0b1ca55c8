// The home view from the golden states and variants of them, the escaping
// of every text of the state, and screenshots of the main views.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { suite, golden, missing, artifact, NOW } from "./harness.mjs";

const skip = missing() || false;
const timeout = 60_000;
const open = suite({ before, after, afterEach });

const show = (state, globals) => open(state, { globals });

// What the home view shows, in page order.
function look(f) {
  return f.page.evaluate(() => {
    const texts = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
    return {
      status: texts(".head .label"),
      boxes: texts(".warnbox span"),
      notice: texts(".card > p.hint"),
      posters: [...document.querySelectorAll(".poster")].map((p) => ({
        cls: p.className,
        label: p.querySelector(".label").textContent,
        big: [...p.querySelectorAll(".big")].map((b) => b.className + ":" + b.textContent),
        p: [...p.querySelectorAll("p")].map((e) => e.textContent),
        buttons: [...p.querySelectorAll("button")].map((b) => b.className + ":" + (b.dataset.open || "") + ":" + b.textContent),
      })),
      picture: document.querySelectorAll(".center img.murvpic[src='murv.png'][alt='']").length,
      rows: [...document.querySelectorAll(".card .row")].map((r) =>
        [r.querySelector(".swatch").style.background, r.querySelector(".grow").textContent, r.querySelector(".sub").textContent].join(" | ")),
    };
  });
}

const MIN = "12:34"; // every golden block began 754 s before `now`
const with_ = (name, change) => {
  const s = golden(name);
  change(s);
  return s;
};

test("the home view of the golden states", { skip, timeout }, async () => {
  const scan = "Scanne den murv mit deinem iPhone, dann ist dieser PC sofort wieder frei.";
  const cases = [
    {
      name: "unpaired",
      want: {
        status: ["NICHT GEKOPPELT"], boxes: [], notice: [], picture: 0, rows: [],
        posters: [{
          cls: "poster", label: "ERSTER SCHRITT", big: ["big:KOPPELN."],
          p: ["Danach sperrt ein murv-Scan auf dem iPhone auch diesen PC – direkt über das WLAN. Ohne Konto, ohne Server, keine Daten verlassen deine Geräte."],
          buttons: ["pill cream:pair:Mit dem iPhone koppeln"],
        }],
      },
    },
    {
      name: "free",
      want: {
        status: ["ARBEITS-PC · FREI"], boxes: [], notice: [], picture: 1,
        posters: [{ cls: "poster", label: "KEIN PROFIL AKTIV", big: ["big:FREI."], p: [], buttons: [] }],
        rows: ["rgb(79, 70, 229) | Lesen | Apps & Websites", "rgb(255, 90, 54) | Fokus | Ganzer Bildschirm"],
      },
    },
    {
      name: "blocked",
      want: {
        status: ["GESPERRT"], boxes: [], notice: [], picture: 0, rows: [],
        posters: [{
          cls: "poster", label: "GESPERRT SEIT 08:52", big: ["big name:LESEN", "big time num:" + MIN],
          p: ["Chrome, Discord und 4 Website-Adressen gesperrt. " + scan],
          buttons: ["pill small ghost:emergency:Notfall-Entsperrung"],
        }],
      },
    },
    {
      name: "paused",
      want: {
        status: ["ARBEITS-PC · FREI"], boxes: [], notice: [], picture: 0, rows: [],
        posters: [{
          cls: "poster pause", label: "NOTFALL-PAUSE", big: ["big name:LESEN", "big time num:7:00"],
          p: ["Pause bis 09:12. Danach sperrt zelm wieder."], buttons: [],
        }],
      },
    },
    {
      name: "problems",
      want: {
        status: ["ARBEITS-PC · FREI"],
        boxes: [
          "Website-Sperre: Zugriff verweigert (os error 5)",
          "Netzwerk: Port 52170 ist belegt",
          "Testmodus: zelm ist nicht installiert, die Website-Sperre ist aus.",
          "Testmodus: Programme werden nicht beendet.",
        ],
        notice: ["Der Satz stimmt nicht."], picture: 1,
        posters: [{ cls: "poster", label: "KEIN PROFIL AKTIV", big: ["big:FREI."], p: [], buttons: [] }],
        rows: ["rgb(79, 70, 229) | Lesen | Apps & Websites", "rgb(255, 90, 54) | Fokus | Ganzer Bildschirm"],
      },
    },
  ];
  for (const c of cases) {
    const f = await show(golden(c.name));
    assert.deepEqual(await look(f), c.want, c.name);
  }
});

test("problem boxes and what is blocked, by case", { skip, timeout }, async () => {
  const stopped = "Der zelm-Dienst läuft nicht. Websites werden gerade nicht gesperrt. Starte den PC neu.";
  const cases = [
    {
      what: "not paired, installed, service stopped with an error: only the error box, then the Koppeln poster",
      state: with_("unpaired", (s) => { s.service = { known: true, running: false, hosts: 0, error: "kaputt" }; s.notice = "Hinweis."; }),
      boxes: ["Website-Sperre: kaputt"], notice: ["Hinweis."], bigs: ["KOPPELN."],
    },
    {
      what: "paired, installed, stopped with an error: only the stopped box",
      state: with_("free", (s) => { s.service = { known: true, running: false, hosts: 0, error: "kaputt" }; }),
      boxes: [stopped], bigs: ["FREI."],
    },
    {
      what: "only the mDNS error",
      state: with_("free", (s) => { s.lan.mdnsError = "Avahi fehlt"; }),
      boxes: ["Gerätesuche im WLAN: Avahi fehlt"], bigs: ["FREI."],
    },
    {
      what: "dry run on another platform: no test-mode boxes",
      state: with_("free", (s) => { s.dryRun = true; s.installed = false; s.platform = "linux"; }),
      boxes: [], bigs: ["FREI."],
    },
    {
      what: "one host and no apps",
      state: with_("blocked", (s) => { s.block.apps = []; s.block.hosts = 1; }),
      boxes: [], para: "1 Website-Adressen gesperrt.",
    },
    {
      what: "nothing named",
      state: with_("blocked", (s) => { s.block.apps = []; s.block.hosts = 0; }),
      boxes: [], para: "Gesperrt.",
    },
    {
      what: "the whole screen",
      state: with_("two_blocks", () => {}),
      boxes: [], para: "Der ganze Bildschirm ist gesperrt.",
    },
  ];
  for (const c of cases) {
    const f = await show(c.state);
    const got = await look(f);
    assert.deepEqual(got.boxes, c.boxes, c.what);
    if (c.notice) assert.deepEqual(got.notice, c.notice, c.what);
    if (c.bigs) assert.deepEqual(got.posters.map((p) => p.big.join()).map((b) => b.split(":")[1]), c.bigs, c.what);
    if (c.para) assert.ok(got.posters[0].p[0].startsWith(c.para + " Scanne"), c.what + ": " + got.posters[0].p[0]);
  }
});

test("two blocks: two posters with their own counters and the same text", { skip, timeout }, async () => {
  const s = golden("two_blocks");
  s.active.push({ ...s.active[0], profileId: s.profiles[1].id, name: "Fokus", since: NOW - 3700, sinceText: "08:03" });
  const f = await show(s);
  const got = await look(f);
  assert.deepEqual(got.posters.map((p) => [p.label, p.big[1]]), [
    ["GESPERRT SEIT 08:52", "big time num:" + MIN],
    ["GESPERRT SEIT 08:03", "big time num:1:01:40"],
  ]);
  assert.equal(got.posters[0].p[0], got.posters[1].p[0]);
});

test("a swatch takes only a hex colour from the state", { skip, timeout }, async () => {
  const colours = [
    ["#0EA5E9", "rgb(14, 165, 233)"],
    ["#abc", "rgb(170, 187, 204)"],
    ["", "rgb(79, 70, 229)"],
    [null, "rgb(79, 70, 229)"],
    ["red", "rgb(79, 70, 229)"],
    ["#12345", "rgb(79, 70, 229)"],
    ["#fff;background-image:url(https://x.example/a.png)", "rgb(79, 70, 229)"],
  ];
  const s = golden("free");
  const base = s.profiles[0];
  s.profiles = colours.map(([c], i) => ({ ...base, id: "p" + i, name: "P" + i, color: c }));
  const f = await show(s);
  const got = await look(f);
  assert.deepEqual(got.rows.map((r) => r.split(" | ")[0]), colours.map((c) => c[1]));
});

// Every text of a state replaced by markup that would run or show if it
// were inserted as HTML; the key is part of it so each field can be found.
function poison(value, key = "") {
  if (typeof value === "string") return `<img src=x onerror="window.hit=1">"'&<b>${key}</b>`;
  if (Array.isArray(value)) return value.map((v) => poison(v, key));
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, poison(v, k)]));
  }
  return value;
}

test("markup in every text of the state is shown as text", { skip, timeout }, async () => {
  const states = ["unpaired", "free", "blocked", "paused", "problems", "reduced"];
  const roles = ["window.ZELM_ROLE='main';window.ZELM_VIEW='home';", "window.ZELM_ROLE='lock';window.ZELM_PRIMARY=true;"];
  for (const name of states) {
    for (const globals of roles) {
      const s = poison(golden(name));
      const f = await show(s, globals);
      const where = name + " / " + globals;
      const got = await f.page.evaluate(() => ({
        injected: [...document.querySelectorAll("#root img, #root b, [onerror]")]
          .filter((e) => !e.matches("img.murvpic, img.lockmurv, .foot > p > b")).length,
        hit: window.hit === 1,
        text: document.getElementById("root").textContent,
      }));
      assert.equal(got.injected, 0, where);
      assert.equal(got.hit, false, where);
      // (The unpaired home view and the lock screen of a failed start show
      // no text of the state.)
      const main = globals.includes("'main'");
      if (!(name === "unpaired" && main) && !(name === "reduced" && !main)) {
        assert.ok(got.text.includes('"\'&'), where + ": the markup shows as text");
      }
    }
  }
  // Checked field by field on one state: each text that the home view shows.
  const f = await show(poison(golden("problems")));
  const text = await f.page.evaluate(() => document.getElementById("root").textContent);
  for (const key of ["notice", "deviceName", "error", "name"]) {
    assert.ok(text.includes(`<b>${key}</b>`) || text.includes(`<B>${key.toUpperCase()}</B>`), key);
  }
});

// The posters' big type keeps its size where it fits and shrinks only in a
// window too narrow for it: at the main window's minimum width every big
// word still fits its poster.
test("the posters' big words fit at the minimum window width", { skip, timeout }, async () => {
  const posters = [
    ["unpaired", "home"], ["free", "home"], ["blocked", "home"], ["paused", "home"],
    ["reduced", "home"], ["unpaired", "devices"],
  ];
  const measure = (f) => f.page.evaluate(() => [...document.querySelectorAll(".poster .big")].map((b) => ({
    text: b.textContent, cls: b.className, scroll: b.scrollWidth, client: b.clientWidth,
    size: getComputedStyle(b).fontSize,
  })));
  const sizes = { big: "74px", "big name": "40px", "big time num": "52px" };
  for (const [state, view] of posters) {
    const globals = `window.ZELM_ROLE='main';window.ZELM_VIEW='${view}';`;
    const narrow = await measure(await open(state, { globals, viewport: { width: 420, height: 520 } }));
    assert.ok(narrow.length > 0, state + " shows a poster");
    for (const b of narrow) assert.ok(b.scroll <= b.client, `${state}/${view} at 420 px: ${b.text} is ${b.scroll} px in ${b.client} px`);
    for (const width of [480, 1280]) {
      const wide = await measure(await open(state, { globals, viewport: { width, height: 800 } }));
      for (const b of wide) assert.equal(b.size, sizes[b.cls], `${state}/${view} at ${width} px: ${b.text}`);
    }
  }
});

test("screenshots of the main views", { skip, timeout }, async () => {
  const shots = [
    ["home-unpaired", golden("unpaired")],
    ["home-free", golden("free")],
    ["home-blocked", golden("blocked")],
    ["home-paused", golden("paused")],
    ["home-problems", golden("problems")],
    ["start-error", golden("reduced")],
  ];
  for (const [name, state] of shots) {
    const f = await show(state);
    await f.page.screenshot({ path: artifact(name + ".png"), fullPage: true });
  }
  const lock = await open("two_blocks", {
    globals: "window.ZELM_ROLE='lock';window.ZELM_PRIMARY=true;",
    viewport: { width: 1280, height: 720 },
  });
  await lock.page.screenshot({ path: artifact("lock.png") });
});
