// Markup in the texts of the state, in every view and overlay: shown as
// text, never run, and ids with markup in them come back unchanged in the
// commands they name.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { suite, missing, golden, sent, settle } from "./harness.mjs";

const skip = missing() || false;
const timeout = 120_000;
const open = suite({ before, after, afterEach });

// Every text replaced by markup that would run or show if inserted as
// HTML; the key is part of it, so each field can be found. A request's
// kind stays, so that both kinds of request are shown; a profile id is
// the same wherever it stands.
function poison(value, key = "") {
  if (key === "kind") return value;
  if (key === "profileId" || key === "profileIds") key = "id";
  if (typeof value === "string") return `<img src=x onerror="window.hit=1">"'&<b>${key}</b>`;
  if (Array.isArray(value)) return value.map((v) => poison(v, key));
  if (value && typeof value === "object") return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, poison(v, k)]));
  return value;
}
const ID = poison("", "id");

test("markup from the state shows as text in every view and overlay", { skip, timeout }, async () => {
  const screens = [
    ["profiles", "free", ["name", "exe", "domains"]],
    ["profiles", "blocked", ["name", "exe", "domains"]],
    ["devices", "devices", ["name", "platform"]],
    ["settings", "free", ["deviceName", "version"]],
    ["emergency", "requests", ["name", "sentence"]],
    ["emergency", "paused", ["name", "pausedUntilText"]],
    ["emergency", "blocked", ["name"]],
    ["home", "joined", ["pairedName", "name"]],
  ];
  for (const [view, name, keys] of screens) {
    {
      const f = await open(poison(golden(name)), { globals: `window.ZELM_ROLE='main';window.ZELM_VIEW='${view}';` });
      if (view === "profiles") {
        // With the lists of every profile shown.
        await f.page.evaluate(() => { for (const p of state.profiles) partialHint.add(p.id); render(true); });
      }
      const where = view + " / " + name;
      const got = await f.page.evaluate(() => ({
        injected: [...document.querySelectorAll("#root img, #root b, [onerror]")].filter((e) => !e.matches("img.murvpic")).length,
        hit: window.hit === 1,
        text: document.getElementById("root").textContent,
      }));
      assert.equal(got.injected, 0, where);
      assert.equal(got.hit, false, where);
      for (const key of keys) {
        assert.ok(got.text.includes(`<b>${key}</b>`) || got.text.includes(`<B>${key.toUpperCase()}</B>`), where + ": " + key);
      }
    }
  }
});

test("ids and values with markup come back unchanged in the commands", { skip, timeout }, async () => {
  const f = await open(poison(golden("free")), {
    globals: "window.ZELM_ROLE='main';window.ZELM_VIEW='profiles';",
    table: { running_apps: () => [{ exe: ID, name: "x" }] },
  });
  const exe = poison("", "exe");
  const domain = poison("", "domains");
  // Every profile has the same poisoned id; the first card's buttons.
  await f.page.locator("[data-rmapp]").first().click();
  await f.page.locator("[data-rmdomain]").first().click();
  await f.page.locator("input[id^='app-']").first().fill("steam");
  await f.page.locator("input[id^='app-']").first().press("Enter");
  await f.page.locator("[data-pick]").first().click();
  await settle(f.page);
  await f.page.locator("[data-pickapp]").first().click();
  await settle(f.page);
  assert.deepEqual(sent(f), [
    ["remove_app", { id: ID, exe }],
    ["remove_domain", { id: ID, domain }],
    ["add_app", { id: ID, input: "steam" }],
    ["running_apps", {}],
    ["add_app", { id: ID, input: ID }],
  ]);
  const g = await open(poison(golden("devices")), { globals: "window.ZELM_ROLE='main';window.ZELM_VIEW='devices';" });
  assert.equal(await g.page.getAttribute(".badge[title]", "title"), poison("", "lastError"), "a sync error as the badge's title");
  await g.page.locator("[data-rmdevice]").first().click();
  await settle(g.page);
  assert.deepEqual(g.dialogs, ["confirm: " + poison("", "name") + " entfernen? Das Gerät wird nicht mehr mitgesperrt."]);
  assert.deepEqual(sent(g), [["remove_device", { id: ID }]]);
});
