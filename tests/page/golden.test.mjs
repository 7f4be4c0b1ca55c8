// The golden states of tests/data/ui are what get_state writes: compact
// JSON with every key of its form, in the fixed order, nothing left out.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { ROOT, goldenText } from "./harness.mjs";

const POLICY = ["pauseWaitMin", "pauseDurationMin", "pausesPerActivation", "endWaitMin"];
const TICKET = ["kind", "requestedAt", "readyAt", "expiresAt"];
const SHAPE = {
  keys: ["now", "version", "deviceName", "selfId", "hasAccount", "block", "lockSubtitle", "active", "profiles",
    "devices", "lan", "service", "notice", "pairedName", "dryRun", "startError", "platform", "installed", "lockShown"],
  block: { keys: ["active", "fullScreen", "profileIds", "apps", "hosts"] },
  active: { list: { keys: ["profileId", "name", "color", "since", "sinceText", "pausedUntil", "pausedUntilText", "pausesLeft", "paused"] } },
  profiles: {
    list: {
      keys: ["id", "name", "color", "onThisDevice", "fullScreen", "apps", "domains", "strictness", "maxDurationMin",
        "active", "locked", "policy", "ticket", "sentence"],
      apps: { list: { keys: ["exe", "name"] } },
      policy: { keys: POLICY },
      ticket: { keys: TICKET, nullable: true },
    },
  },
  devices: { list: { keys: ["id", "name", "platform", "listens", "inSync", "visible", "syncing", "lastOkAt", "lastError"] } },
  lan: { keys: ["listening", "port", "error", "browsing", "mdnsError", "visible", "syncing"] },
  service: { keys: ["known", "running", "hosts", "error"] },
};
const REDUCED = { keys: ["startError", "platform", "installed", "lockShown"] };

function check(value, shape, where) {
  if (shape.list) {
    assert.ok(Array.isArray(value), where + " is a list");
    value.forEach((v, i) => check(v, shape.list, where + "[" + i + "]"));
    return;
  }
  if (value === null && shape.nullable) return;
  assert.deepEqual(Object.keys(value), shape.keys, where + ": keys and their order");
  for (const [k, sub] of Object.entries(shape)) {
    if (k !== "keys" && k !== "nullable") check(value[k], sub, where + "." + k);
  }
}

const names = fs.readdirSync(path.join(ROOT, "tests/data/ui")).filter((n) => n.endsWith(".json")).map((n) => n.slice(0, -5));

test("every golden state has its form's keys in order, written compactly", () => {
  assert.ok(names.includes("reduced") && names.includes("free"));
  for (const name of names) {
    const text = goldenText(name);
    const s = JSON.parse(text);
    assert.equal(JSON.stringify(s), text, name + " is compact JSON");
    check(s, name === "reduced" ? REDUCED : SHAPE, name);
    if (name === "reduced") continue;
    assert.equal(s.startError, null, name);
    assert.equal(s.version, "0.1.0", name);
    assert.equal(s.lan.listening, s.lan.port !== null, name);
    for (const a of s.active) assert.equal(a.paused, a.pausedUntil !== null && a.pausedUntil > s.now, name);
    for (const p of s.profiles) {
      assert.equal(p.sentence, "Ich beende " + p.name + " ohne murv", name);
      assert.equal(p.fullScreen, p.apps.length === 0 && p.domains.length === 0, name);
    }
  }
});

test("the golden states hold the three lock subtitles", () => {
  const subtitles = names.filter((n) => n !== "reduced").map((n) => JSON.parse(goldenText(n)).lockSubtitle);
  assert.ok(subtitles.includes("Ein Profil ist aktiv"));
  assert.ok(subtitles.some((t) => /^.+ ist aktiv$/.test(t) && t !== "Ein Profil ist aktiv"));
  assert.ok(subtitles.some((t) => /^.+ ist aktiv \u00b7 seit \d\d:\d\d$/.test(t)));
});

// The golden states are taken on a PC whose clock shows UTC+1.
const ZONE_SECONDS = 3600;
function timeOfDay(unix) {
  const d = new Date((unix + ZONE_SECONDS) * 1000);
  return String(d.getUTCHours()).padStart(2, "0") + ":" + String(d.getUTCMinutes()).padStart(2, "0");
}
const POLICIES = {
  locker: { pauseWaitMin: 1, pauseDurationMin: 15, pausesPerActivation: null, endWaitMin: 5 },
  normal: { pauseWaitMin: 5, pauseDurationMin: 10, pausesPerActivation: 3, endWaitMin: 30 },
  streng: { pauseWaitMin: null, pauseDurationMin: 0, pausesPerActivation: 0, endWaitMin: 60 },
};
// The platforms whose devices run a sync server of their own.
const LISTENING_PLATFORMS = ["windows", "macos", "linux", "ipados"];
const ascending = (list) => list.every((v, i) => i === 0 || Buffer.compare(Buffer.from(list[i - 1]), Buffer.from(v)) < 0);

// What one state says in two places must agree, as get_state derives both
// from the same facts.
test("every golden state agrees with itself", () => {
  for (const name of names.filter((n) => n !== "reduced")) {
    const s = JSON.parse(goldenText(name));
    const at = (what) => name + ": " + what;
    const entry = (id) => s.active.find((a) => a.profileId === id);
    const profile = (id) => s.profiles.find((p) => p.id === id);

    assert.ok(ascending(s.block.profileIds) && ascending(s.lan.visible) && ascending(s.lan.syncing), at("ascending id lists"));
    if (!s.block.active) {
      assert.deepEqual([s.block.fullScreen, s.block.profileIds, s.block.apps, s.block.hosts], [false, [], [], 0], at("no block"));
      assert.equal(s.lockSubtitle, "Ein Profil ist aktiv", at("subtitle without a block"));
    } else {
      const chosen = s.block.profileIds.find((id) => profile(id) && profile(id).fullScreen) || s.block.profileIds[0];
      const running = entry(chosen);
      const title = (profile(chosen) ? profile(chosen).name : "Profil") + " ist aktiv";
      assert.equal(s.lockSubtitle, running ? title + " · seit " + running.sinceText : title, at("lock subtitle"));
    }
    s.active.forEach((a, i) => {
      assert.equal(a.sinceText, timeOfDay(a.since), at(a.name + " sinceText"));
      assert.equal(a.pausedUntilText, a.pausedUntil === null ? null : timeOfDay(a.pausedUntil), at(a.name + " pausedUntilText"));
      if (i > 0) assert.ok(s.active[i - 1].since <= a.since, at("earliest block first"));
    });
    for (const p of s.profiles) {
      assert.equal(p.active, entry(p.id) !== undefined, at(p.name + ": active exactly when its block runs here"));
      assert.deepEqual(p.policy, POLICIES[p.strictness], at(p.name + ": policy of its strictness"));
      for (const app of p.apps) assert.equal(app.name, app.exe[0].toUpperCase() + app.exe.slice(1, -4), at(app.exe));
      if (p.ticket) {
        assert.ok(p.active, at(p.name + ": a request only for a block running here"));
        assert.equal(p.ticket.expiresAt === null, p.ticket.kind === "pause", at(p.name + ": only an end request expires"));
        const wait = p.ticket.kind === "pause" ? p.policy.pauseWaitMin : p.policy.endWaitMin;
        assert.equal(p.ticket.readyAt, p.ticket.requestedAt + 60 * wait, at(p.name + ": ready after its wait"));
        assert.ok(p.active && entry(p.id).since <= p.ticket.requestedAt, at(p.name + ": requested during its block"));
      }
    }
    for (const d of s.devices) {
      assert.equal(d.listens, LISTENING_PLATFORMS.includes(d.platform), at(d.name + " listens as its platform does"));
      assert.notEqual(d.id, s.selfId, at("this PC is not listed"));
      assert.equal(d.visible, s.lan.visible.includes(d.id), at(d.name + " visible"));
      assert.equal(d.syncing, s.lan.syncing.includes(d.id), at(d.name + " syncing"));
    }
    if (!s.service.known) assert.deepEqual([s.service.running, s.service.hosts, s.service.error], [false, 0, null], at("unknown service"));
  }
});
