// Polling, rendering, actions, toasts, events and zelmOpen of the page.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { suite, golden, missing, NOW, settle } from "./harness.mjs";

const skip = missing() || false;
const timeout = 60_000;
// Each page's get_state answers f.state (changeable by the test, or held by
// f.hold) and its other commands answer from `table` (a function per command).
const open = suite({ before, after, afterEach });

const count = (f, cmd) => f.calls.filter((c) => c.cmd === cmd).length;
const text = (f, sel) => f.page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), sel);

// A held answer: the promise and the function that releases it.
function held() {
  let release;
  const promise = new Promise((r) => (release = r));
  return { promise, release };
}

test("one poll per second, one more after a successful action, none after a failed one", { skip, timeout }, async () => {
  let fail = false;
  const f = await open("free", {
    table: { set_on_this_device: () => { if (fail) throw "Profil nicht gefunden."; return null; } },
  });
  assert.equal(count(f, "get_state"), 1);
  await f.tick(5000);
  assert.equal(count(f, "get_state"), 6);
  // The change handler sends a switch through act.
  await f.page.evaluate(() => {
    document.body.insertAdjacentHTML("beforeend", '<input type="checkbox" id="sw" data-toggle="p-1">');
  });
  await f.page.click("#sw");
  await settle(f.page);
  const sent = f.calls.filter((c) => c.cmd === "set_on_this_device");
  assert.deepEqual(sent.map((c) => c.args), [{ id: "p-1", on: true }]);
  assert.equal(count(f, "get_state"), 7);
  fail = true;
  await f.page.click("#sw");
  await settle(f.page);
  assert.equal(count(f, "get_state"), 7, "no refresh after a failure");
  assert.deepEqual(await text(f, "#toast"), ["Profil nicht gefunden."]);
  assert.equal(await f.page.isVisible("#toast"), true);
  await f.tick(1000);
  assert.equal(count(f, "get_state"), 8);
});

test("act: the result, true for nothing, null for a failure, and no second send while running", { skip, timeout }, async () => {
  const gate = held();
  const f = await open("free", {
    table: {
      add_app: () => "chrome.exe",
      sync_now: () => gate.promise,
      leave_account: () => { throw "Nicht möglich."; },
    },
  });
  const results = await f.page.evaluate(async () => [
    await act("add_app", { id: "p", input: "Chrome" }, "Hinzugefügt."),
    await act("remove_app", { id: "p", exe: "x.exe" }),
    await act("leave_account", {}),
  ]);
  assert.deepEqual(results, ["chrome.exe", true, null]);
  // While sync_now runs, pressing again does not send it again.
  await f.page.evaluate(() => { window.first = act("sync_now", {}); });
  await settle(f.page);
  assert.equal(await f.page.evaluate(() => act("sync_now", {})), null);
  assert.equal(count(f, "sync_now"), 1);
  gate.release(null);
  assert.equal(await f.page.evaluate(() => window.first), true);
  await f.page.evaluate(() => act("sync_now", {}));
  assert.equal(count(f, "sync_now"), 2, "sent again once the first has answered");
});

test("a poll that changes only now leaves the page in place while counters go on", { skip, timeout }, async () => {
  const f = await open("blocked");
  await f.page.evaluate(() => { document.querySelector(".poster").dataset.mark = "kept"; });
  assert.deepEqual(await text(f, "[data-since]"), ["12:34"]);
  for (let i = 1; i <= 3; i++) {
    f.state = { ...f.state, now: NOW + i };
    await f.tick(1000);
  }
  assert.equal(await f.page.evaluate(() => document.querySelector(".poster").dataset.mark), "kept");
  assert.deepEqual(await text(f, "[data-since]"), ["12:37"]);
  // A forced render that gives the same HTML leaves the nodes too.
  await f.page.evaluate(() => render(true));
  assert.equal(await f.page.evaluate(() => document.querySelector(".poster").dataset.mark), "kept");
  // A real change rebuilds.
  f.state = { ...f.state, notice: "Gespeichert." };
  await f.tick(1000);
  assert.equal(await f.page.evaluate(() => document.querySelector(".poster").dataset.mark), undefined);
});

test("counters run on the page's clock while answers are held back", { skip, timeout }, async () => {
  const f = await open("paused");
  assert.deepEqual(await text(f, "[data-until]"), ["7:00"]);
  f.hold = () => new Promise(() => {});
  await f.tick(500);
  await f.tick(500);
  assert.deepEqual(await text(f, "[data-until]"), ["6:59"]);
  await f.tick(60_000);
  assert.deepEqual(await text(f, "[data-until]"), ["5:59"]);
  await f.tick(400_000);
  assert.deepEqual(await text(f, "[data-until]"), ["0:00"], "a finished pause stays at 0:00");
  assert.ok(count(f, "get_state") > 400, "polls go on while none answers");
});

test("a slow answer never replaces a newer one", { skip, timeout }, async () => {
  const f = await open("free");
  const slow = held();
  f.hold = () => slow.promise;
  await f.tick(1000); // poll 2, held
  f.hold = null;
  f.state = golden("blocked");
  await f.tick(1000); // poll 3 answers at once
  assert.equal(await f.page.textContent(".head .label"), "GESPERRT");
  slow.release(golden("unpaired"));
  await settle(f.page);
  assert.equal(await f.page.textContent(".head .label"), "GESPERRT");
  assert.equal(await f.page.locator(".poster .name").count(), 1);
});

test("input, focus and caret survive a re-render", { skip, timeout }, async () => {
  const f = await open("free");
  // A view with an input, as the profile views render them.
  await f.page.evaluate(() => {
    window.renderHome = () =>
      '<div class="input"><input id="app-p1"><button class="pill dark" data-addapp="p1">Hinzufügen</button></div>' +
      '<p id="n">' + esc(state.notice) + "</p>";
    render(true);
  });
  await f.page.click("#app-p1");
  await f.page.keyboard.type("discord");
  await f.page.evaluate(() => document.getElementById("app-p1").setSelectionRange(3, 5));
  f.state = { ...f.state, notice: "Neu." };
  await f.tick(1000);
  const after = await f.page.evaluate(() => {
    const el = document.getElementById("app-p1");
    return [document.getElementById("n").textContent, el.value, document.activeElement === el, el.selectionStart, el.selectionEnd];
  });
  assert.deepEqual(after, ["Neu.", "discord", true, 3, 3], "value kept, focus back, selection shrunk to its start");
  // Through a change of tab and back.
  await f.page.evaluate(() => { window.renderProfiles = () => "<p>p</p>"; });
  await f.page.click("[data-view=profiles]");
  await f.page.click("[data-view=home]");
  assert.equal(await f.page.inputValue("#app-p1"), "discord");
  assert.equal(await f.page.evaluate(() => takeDraft("app-p1")), "discord");
  await f.page.evaluate(() => { clearDraft("app-p1"); render(true); });
  assert.equal(await f.page.inputValue("#app-p1"), "");
});

test("Enter presses the input's enabled button only", { skip, timeout }, async () => {
  const f = await open("free");
  await f.page.evaluate(() => {
    window.clicks = [];
    document.addEventListener("click", (e) => { if (e.target.dataset.addapp) clicks.push(e.target.dataset.addapp); });
    window.renderHome = () =>
      '<input id="app-a"><button data-addapp="a">+</button>' +
      '<input id="app-b"><button data-addapp="b" disabled>+</button>' +
      '<input id="app-c"><input id="other">';
    render(true);
  });
  for (const id of ["app-a", "app-b", "app-c", "other"]) {
    await f.page.focus("#" + id);
    await f.page.keyboard.press("Enter");
  }
  assert.deepEqual(await f.page.evaluate(() => clicks), ["a"]);
});

test("toasts: a new one replaces the text and restarts the 4200 ms", { skip, timeout }, async () => {
  const f = await open("free");
  assert.equal(await f.page.isVisible("#toast"), false, "hidden before any toast");
  await f.page.evaluate(() => toast("eins"));
  await f.tick(1000);
  await f.page.evaluate(() => toast("zwei"));
  await f.tick(4000);
  assert.equal(await f.page.textContent("#toast"), "zwei");
  assert.equal(await f.page.isVisible("#toast"), true);
  await f.tick(300);
  assert.equal(await f.page.isVisible("#toast"), false);
});

test("start with ZELM_VIEW", { skip, timeout }, async () => {
  const cases = [
    { view: "pair", overlay: true, offers: 1, on: [] },
    { view: "emergency", overlay: true, offers: 0, on: [] },
    { view: "devices", overlay: false, offers: 0, on: ["GERÄTE"] },
    { view: "nirgends", overlay: false, offers: 0, on: [], home: true },
    { view: "", overlay: false, offers: 0, on: ["START"], home: true },
    { globals: "window.ZELM_ROLE='main';", overlay: false, offers: 0, on: ["START"], home: true },
  ];
  for (const c of cases) {
    const f = await open("free", {
      globals: c.globals || `window.ZELM_ROLE='main';window.ZELM_VIEW='${c.view}';`,
      table: { pairing_offer: () => ({ code: "123456", link: "zelm-join:1?x", svg: "<svg></svg>", expiresAt: NOW + 600 }) },
    });
    const label = c.view ?? "absent";
    assert.equal(await f.page.locator("nav.tabs").count(), c.overlay ? 0 : 1, label);
    assert.deepEqual(await text(f, ".tab.on"), c.on, label);
    assert.equal(count(f, "pairing_offer"), c.offers, label);
    if (c.home) assert.deepEqual(await text(f, ".poster .big"), ["FREI."], label);
  }
});

test("zelmOpen", { skip, timeout }, async () => {
  const f = await open("free", {
    table: { pairing_offer: () => ({ code: "123456", link: "l", svg: "<svg></svg>", expiresAt: NOW + 600 }) },
  });
  const tabs = async () => ({ nav: await f.page.locator("nav.tabs").count(), on: await text(f, ".tab.on") });
  await f.page.click("[data-view=settings]");
  await f.page.evaluate(() => zelmOpen("pair"));
  await settle(f.page);
  await f.page.evaluate(() => zelmOpen("pair"));
  await settle(f.page);
  assert.equal(count(f, "pairing_offer"), 1, "no second offer while the overlay is open");
  assert.deepEqual(await tabs(), { nav: 0, on: [] });
  await f.page.evaluate(() => zelmOpen("home"));
  await settle(f.page);
  assert.equal(count(f, "cancel_pairing"), 1);
  assert.deepEqual(await tabs(), { nav: 1, on: ["START"] });
  await f.page.click("[data-view=devices]");
  await f.page.evaluate(() => zelmOpen("emergency"));
  assert.deepEqual(await tabs(), { nav: 0, on: [] });
  await f.page.evaluate(() => zelmOpen("irgendwas"));
  assert.deepEqual(await tabs(), { nav: 1, on: ["GERÄTE"] }, "an unknown name closes the overlay and keeps the tab");
  await f.page.keyboard.press("Escape"); // nothing open: nothing happens
  assert.deepEqual(await tabs(), { nav: 1, on: ["GERÄTE"] });
  await f.page.click("[data-view=home]");
  await f.page.click("[data-open=emergency]").catch(() => {}); // not on the free home view
  await f.page.evaluate(() => zelmOpen("emergency"));
  await f.page.keyboard.press("Escape");
  assert.deepEqual(await tabs(), { nav: 1, on: ["START"] });
  assert.equal(count(f, "cancel_pairing"), 1, "closing the emergency overlay cancels no pairing");
});

test("a paired name brings the pairing overlay back in the main window", { skip, timeout }, async () => {
  const f = await open("free", {
    table: { pairing_offer: () => ({ code: "123456", link: "l", svg: "<svg></svg>", expiresAt: NOW + 600 }) },
  });
  f.state = { ...f.state, pairedName: "Annas iPhone" };
  await f.tick(1000);
  assert.equal(await f.page.locator("nav.tabs").count(), 0);
  await f.page.keyboard.press("Escape");
  await settle(f.page);
  assert.equal(count(f, "cancel_pairing"), 1);
  assert.equal(await f.page.locator("nav.tabs").count(), 1);
  await f.tick(1000);
  assert.equal(await f.page.locator("nav.tabs").count(), 0, "open again with the next poll");
});

test("in a lock window a paired name never closes the emergency panel", { skip, timeout }, async () => {
  const f = await open("two_blocks", { globals: "window.ZELM_ROLE='lock';window.ZELM_PRIMARY=true;" });
  assert.equal(await f.page.evaluate(() => document.body.className), "lock");
  assert.equal(await f.page.textContent(".lockscreen .top .label"), "FOKUS IST AKTIV");
  await f.page.evaluate(() => zelmOpen("emergency"));
  assert.equal(await f.page.locator(".lockpanel").count(), 1);
  f.state = { ...f.state, pairedName: "Annas iPhone" };
  await f.tick(3000);
  assert.equal(await f.page.locator(".lockpanel").count(), 1);
  assert.equal(count(f, "pairing_offer"), 0);
  // A lock window that is not on the primary monitor never shows the panel.
  const g = await open("two_blocks", { globals: "window.ZELM_ROLE='lock';window.ZELM_PRIMARY=false;" });
  await g.page.evaluate(() => zelmOpen("emergency"));
  assert.equal(await g.page.locator(".lockpanel").count(), 0);
});

test("a failing get_state shows the start-error screen until a poll succeeds", { skip, timeout }, async () => {
  const f = await open("free");
  f.hold = () => Promise.reject("Keine Verbindung zum Dienst.");
  await f.tick(1000);
  assert.deepEqual(await text(f, ".head .label"), ["FEHLER"]);
  assert.deepEqual(await text(f, ".poster.pause p"), [
    "Keine Verbindung zum Dienst.",
    "Starte den PC neu. Hilft das nicht, installiere zelm noch einmal.",
  ]);
  assert.deepEqual(await text(f, ".poster.pause .label"), ["zelm STARTET NICHT"]);
  f.hold = null;
  await f.tick(1000);
  assert.deepEqual(await text(f, ".poster .big"), ["FREI."]);
  // The reduced state of an agent that did not start shows the same screen.
  const g = await open("reduced");
  assert.deepEqual(await text(g, ".poster.pause p"), [
    golden("reduced").startError,
    "Starte den PC neu. Hilft das nicht, installiere zelm noch einmal.",
  ]);
});

test("a click on a disabled button or outside any button does nothing", { skip, timeout }, async () => {
  const f = await open("free");
  await f.page.evaluate(() => {
    window.renderHome = () =>
      '<button id="off" data-view="profiles" disabled>x</button><p id="plain" data-view="devices">y</p>' +
      '<button id="inner" data-view="settings"><span id="in">z</span></button>';
    render(true);
  });
  await f.page.click("#off", { force: true });
  await f.page.click("#plain");
  assert.deepEqual(await text(f, ".tab.on"), ["START"]);
  await f.page.click("#in");
  assert.deepEqual(await text(f, ".tab.on"), ["EINSTELLUNGEN"], "a click inside a button is the button's");
});

test("the served policy is enforced and its violations reach the test", { skip, timeout }, async () => {
  const f = await open("free");
  const ran = await f.page.evaluate(async () => {
    // The page's own files are allowed; an inline handler and a foreign picture are not.
    const box = document.createElement("div");
    box.innerHTML = '<img id="far" src="https://x.example/a.png"><button id="inl" onclick="window.ran=1">x</button>';
    document.body.append(box);
    document.getElementById("inl").click();
    return window.ran === 1;
  });
  assert.equal(ran, false, "an inline handler does not run");
  await settle(f.page);
  await new Promise((r) => setTimeout(r, 200));
  const seen = f.problems.splice(0);
  assert.ok(seen.some((p) => p.includes("policy violation: script-src")), seen.join("\n"));
  assert.ok(seen.some((p) => p.includes("policy violation: img-src")), seen.join("\n"));
});
