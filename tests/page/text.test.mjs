// The page's text functions, called in the page itself.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage, golden, missing } from "./harness.mjs";

const skip = missing() || false;
const timeout = 60_000;
let browser, fake;
before(async () => {
  if (skip) return;
  browser = await launch();
  const st = golden("free");
  fake = await openPage(browser, { answer: async (cmd) => (cmd === "get_state" ? st : null) });
});
after(async () => {
  if (browser) {
    assert.deepEqual(fake.problems, []);
    await browser.close();
  }
});

// Runs fn(input) in the page for every [input, expected] row.
async function table(fn, rows) {
  const got = await fake.page.evaluate(
    ([name, inputs]) => inputs.map((i) => window[name](i)),
    [fn, rows.map((r) => r[0])],
  );
  rows.forEach(([input, want], i) => assert.equal(got[i], want, fn + "(" + JSON.stringify(input) + ")"));
}

test("mmss", { skip, timeout }, async () => {
  await table("mmss", [
    [0, "0:00"], [-5, "0:00"], [0.4, "0:00"], [0.6, "0:01"], [59, "0:59"], [60, "1:00"],
    [3599, "59:59"], [3600, "1:00:00"], [3661, "1:01:01"], [36000, "10:00:00"], ["90", "1:30"],
    [null, "0:00"], ["x", "0:00"],
  ]);
});

test("minutes and platform names", { skip, timeout }, async () => {
  await table("minutes", [[1, "1 Minute"], [0, "0 Minuten"], [2, "2 Minuten"], [60, "60 Minuten"]]);
  await table("platformName", [
    ["ios", "iPhone"], ["ipados", "iPad"], ["android", "Android"], ["macos", "Mac"],
    ["windows", "Windows-PC"], ["linux", "Linux"], ["beos", "beos"], ["toString", "toString"],
  ]);
});

test("esc", { skip, timeout }, async () => {
  await table("esc", [
    [`<a href="x">'&'</a>`, "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"],
    ["&amp;", "&amp;amp;"], [null, ""], [undefined, ""], [0, "0"], ["Grüße", "Grüße"],
  ]);
});

test("poster keeps zelm, murv and murvs lower-case", { skip, timeout }, async () => {
  await table("poster", [
    ["Zelm-Straße murvs 2", "zelm-STRASSE murvs 2"],
    ["Hol deinen MURV.", "HOL DEINEN murv."],
    ["zelmify murv-Scan", "ZELMIFY murv-SCAN"],
    ["Geräte · frei", "GERÄTE · FREI"],
    ["ißt x2y", "ISST X2Y"],
    [null, ""],
  ]);
  await table("P", [["<b>zelm</b> & murv", "&lt;B&gt;zelm&lt;/B&gt; &amp; murv"]]);
});
