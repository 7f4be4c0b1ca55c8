// The page of ui/ in Debian's chromium, as the shell serves it: every file
// from its own origin (loopback; no request leaves the browser), the HTML
// with the policy that the program sends (printed by page_policy), the
// window globals written as the native side writes them, and a fake bridge
// whose answers each test gives. Console errors, page errors, policy
// violations and requests for anything but the four page files are
// collected in `problems`, which every test expects to stay empty.
import { execFileSync } from "node:child_process";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(HERE, "../..");
const UI = path.join(ROOT, "ui");
const GOLDEN = path.join(ROOT, "tests/data/ui");
export const ORIGIN = "http://127.0.0.1:9";
// The `now` of every golden state; the page's clock starts there.
export const NOW = 1767254700;

const FILES = {
  "/index.html": "text/html",
  "/app.js": "text/javascript",
  "/app.css": "text/css",
  "/murv.png": "image/png",
};

export function golden(name) {
  return JSON.parse(fs.readFileSync(path.join(GOLDEN, name + ".json"), "utf8"));
}

export function goldenText(name) {
  return fs.readFileSync(path.join(GOLDEN, name + ".json"), "utf8");
}

// The tool that prints the page policy the application serves, as the
// native build makes it.
const BUILT_POLICY_TOOL = path.join(ROOT, "build/linux/app/config/page_policy");

let served = null;
function servedPolicy() {
  if (!served) {
    const tool = process.env.ZELM_PAGE_POLICY_TOOL || BUILT_POLICY_TOOL;
    const [csp, bridge] = execFileSync(tool, { encoding: "utf8" }).split("\n");
    served = { csp, bridge };
  }
  return served;
}

// The browser: ZELM_CHROMIUM, else the first chromium on PATH.
function findChromium() {
  if (process.env.ZELM_CHROMIUM) return process.env.ZELM_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const candidate = path.join(dir || ".", "chromium");
    if (fs.existsSync(candidate)) return candidate;
  }
  return "/usr/bin/chromium";
}
const CHROMIUM = findChromium();

// Why the browser tests cannot run here, or null.
export function missing() {
  if (!fs.existsSync(CHROMIUM)) return "chromium is not installed (" + CHROMIUM + "); run scripts/setup.sh";
  if (!fs.existsSync(path.join(HERE, "node_modules/playwright-core"))) {
    return "playwright-core is not installed; run scripts/setup-page-tests.sh";
  }
  if (!process.env.ZELM_PAGE_POLICY_TOOL && !fs.existsSync(BUILT_POLICY_TOOL)) {
    return "page_policy is not built; run make native";
  }
  return null;
}

// Headless, with chromium's own background connections (updates, sync,
// safe browsing, QUIC probes) turned off: the only traffic is the page's,
// which never leaves the browser.
export async function launch() {
  const { chromium } = await import("playwright-core");
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
}

export function artifact(name) {
  const dir = process.env.ZELM_PAGE_ARTIFACTS || path.join(ROOT, "build/linux/page-artifacts");
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

// Opens index.html. `answer(cmd, args, call)` gives a command's result
// (or throws a text, which the page receives as the failure); `globals` is
// the initialization script. With `clock` the page's clock is a fake one
// that moves only when the test moves it (tick).
export async function openPage(browser, { answer, globals = "window.ZELM_ROLE='main';window.ZELM_VIEW='home';", clock = true, viewport } = {}) {
  const { csp, bridge } = servedPolicy();
  const context = await browser.newContext({ viewport: viewport || { width: 460, height: 780 }, reducedMotion: "reduce" });
  const page = await context.newPage();
  const problems = [];
  const calls = [];
  page.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warning") problems.push("console " + m.type() + ": " + m.text());
  });
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    const type = url.origin === ORIGIN && FILES[url.pathname];
    if (!type) {
      problems.push("request outside the page files: " + url.href);
      return route.abort();
    }
    const headers = { "content-type": type };
    if (type === "text/html") headers["content-security-policy"] = csp;
    return route.fulfill({ status: 200, headers, body: fs.readFileSync(path.join(UI, url.pathname.slice(1))) });
  });
  // Confirmation dialogs: their texts in `dialogs`, answered yes while
  // `confirm` is true.
  const fake = { answer, calls, problems, page, context, dialogs: [], confirm: true };
  page.on("dialog", async (d) => {
    fake.dialogs.push(d.type() + ": " + d.message());
    if (fake.confirm) await d.accept();
    else await d.dismiss();
  });
  await page.exposeBinding("__zelmFakeInvoke", async (_source, cmd, args) => {
    const call = { cmd, args, at: fake.clockMs };
    calls.push(call);
    try {
      return { ok: true, value: await fake.answer(cmd, args, call) };
    } catch (e) {
      return { ok: false, error: typeof e === "string" ? e : String(e && e.message) };
    }
  });
  await page.addInitScript((name) => {
    window[name] = {
      invoke: (cmd, args) => window.__zelmFakeInvoke(cmd, args).then((r) => (r.ok ? r.value : Promise.reject(r.error))),
    };
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error("policy violation: " + e.violatedDirective + " " + e.blockedURI);
    });
  }, bridge);
  await page.addInitScript(globals);
  fake.clockMs = NOW * 1000;
  if (clock) {
    // Installed a little earlier: the installed clock runs until it is
    // paused, and it can only be paused at a time still ahead of it.
    await page.clock.install({ time: fake.clockMs - 5000 });
    await page.clock.pauseAt(fake.clockMs);
  }
  fake.tick = async (ms) => {
    fake.clockMs += ms;
    await page.clock.runFor(ms);
    await settle(page);
  };
  await page.goto(ORIGIN + "/index.html");
  await settle(page);
  return fake;
}

// Lets pending bridge answers and the renders they cause run.
export async function settle(page) {
  for (let i = 0; i < 3; i++) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  await new Promise((r) => setTimeout(r, 30));
  await page.evaluate(() => 0);
}

// Waits (real time) until fn() in the page is true.
export async function until(page, fn, arg, what = "condition") {
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate(fn, arg)) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error("timed out waiting for " + what);
}

// An answer function from a table of commands; get_state answers `state`.
export function answers(fake, table = {}) {
  return async (cmd, args) => {
    if (cmd === "get_state") return fake.state;
    if (cmd in table) return table[cmd](args);
    return null;
  };
}

// The frame of a test file: one browser for the file, and `open`, which
// opens a page whose get_state answers `fake.state` (a golden state's name
// or a state object; the test may replace it) and whose other commands
// answer from `table` (a function of the arguments per command; null for
// the rest). After each test every page opened in it is checked for
// problems and closed.
export function suite(hooks) {
  const { before, after, afterEach } = hooks;
  let browser;
  const opened = [];
  before(async () => {
    if (!missing()) browser = await launch();
  });
  after(async () => {
    if (browser) await browser.close();
  });
  afterEach(async () => {
    for (const f of opened.splice(0)) {
      assert.deepEqual(f.problems, [], "no console error, page error, policy violation or foreign request");
      await f.context.close();
    }
  });
  return async function open(state, { table = {}, globals, viewport } = {}) {
    const fake = { state: typeof state === "string" ? golden(state) : state };
    const f = await openPage(browser, {
      globals,
      viewport,
      answer: async (cmd, args, call) => {
        if (cmd === "get_state") return fake.hold ? fake.hold(call) : fake.state;
        if (cmd in table) return table[cmd](args, call);
        return null;
      },
    });
    Object.defineProperty(f, "state", { get: () => fake.state, set: (v) => { fake.state = v; } });
    Object.defineProperty(f, "hold", { get: () => fake.hold, set: (v) => { fake.hold = v; } });
    opened.push(f);
    return f;
  };
}

// The commands a page sent, get_state left out, as [cmd, args].
export function sent(f) {
  return f.calls.filter((c) => c.cmd !== "get_state").map((c) => [c.cmd, c.args]);
}

// A golden state changed by `change(s)`.
export function variant(name, change) {
  const s = golden(name);
  change(s);
  return s;
}
