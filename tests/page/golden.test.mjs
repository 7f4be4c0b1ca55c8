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
