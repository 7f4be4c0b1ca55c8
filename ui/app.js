"use strict";
// zelm's page: the whole user interface of the main window and of every
// lock window. It shows what the native command get_state returns, asks
// for it again every second and right after every action that succeeded,
// and sends each action as a named native command with named arguments.
// The native side reaches the page only through the window globals that
// each window's initialization script sets (ZELM_ROLE, ZELM_VIEW,
// ZELM_PRIMARY) and through window.zelmOpen(view).
//
// Every screen is built as one HTML text; the page is replaced only when
// that text changed, so a poll that brings nothing new never disturbs a
// click, the focus or the caret. Counters are rendered empty with their
// target time in an attribute and filled in place on the page's own clock.

// ---- Window globals, constants and the page's variables ----------------------

const BRIDGE = "zelmBridge";
const TABS = [["home", "Start"], ["profiles", "Profile"], ["devices", "Geräte"], ["settings", "Einstellungen"]];
const TAB_VIEWS = TABS.map((t) => t[0]);
const DEFAULT_COLOR = "#4F46E5";
const TOAST_MS = 4200;

const role = window.ZELM_ROLE || "main";
const primary = window.ZELM_PRIMARY !== false;
let view = window.ZELM_VIEW || "home";
let overlay = null;
if (view === "pair" || view === "emergency") {
  overlay = view;
  view = "home";
}

let state = null;
let offer = null;
let picker = null;
let runningApps = [];
let lastSig = "";
let lastHtml = "";
const drafts = new Map();
const partialHint = new Set();

// Poll answers are numbered: an answer is applied only when it is newer
// than the last one applied, so a slow answer never replaces a later one.
let pollsSent = 0;
let pollApplied = 0;
// Commands (with their arguments) still running; a second click on the
// same button does not send the command again until the first has answered.
const running = new Set();
let toastTimer = 0;

// ---- Bridge -------------------------------------------------------------------

function invoke(cmd, args) {
  try {
    return Promise.resolve(window[BRIDGE].invoke(cmd, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

function errorText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

// ---- Text functions -------------------------------------------------------------

function esc(v) {
  return String(v == null ? "" : v)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

const LOWER_WORDS = new Set(["zelm", "murv", "murvs"]);

function poster(v) {
  return String(v == null ? "" : v).replace(/[\p{L}\p{N}]+/gu, (run) => {
    const lower = run.toLowerCase();
    return LOWER_WORDS.has(lower) ? lower : run.toLocaleUpperCase("de-DE");
  });
}

function P(v) {
  return esc(poster(v));
}

function nowSec() {
  return Math.floor(Date.now() / 1000);
}

function two(n) {
  return n < 10 ? "0" + n : String(n);
}

function mmss(seconds) {
  let n = Math.round(Number(seconds));
  if (!(n > 0)) n = 0;
  const h = Math.floor(n / 3600);
  const m = Math.floor((n % 3600) / 60);
  const s = n % 60;
  return h > 0 ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s);
}

function minutes(n) {
  return n === 1 ? "1 Minute" : n + " Minuten";
}

const PLATFORM_NAMES = {
  ios: "iPhone",
  ipados: "iPad",
  android: "Android",
  macos: "Mac",
  windows: "Windows-PC",
  linux: "Linux",
};

function platformName(p) {
  return Object.prototype.hasOwnProperty.call(PLATFORM_NAMES, p) ? PLATFORM_NAMES[p] : p;
}

// A number from the state as it goes into the HTML; anything else is 0.
function num(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// A colour from the state as it goes into a style attribute: only a hex
// colour (#rgb, #rgba, #rrggbb, #rrggbbaa); anything else is the default.
function color(v) {
  return typeof v === "string" && /^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(v) ? v : DEFAULT_COLOR;
}

function takeDraft(id) {
  const el = document.getElementById(id);
  return el && el.value != null ? String(el.value).trim() : "";
}

function clearDraft(id) {
  drafts.delete(id);
  const el = document.getElementById(id);
  if (el && "value" in el) el.value = "";
}

// ---- Toast and actions ------------------------------------------------------------

function toast(text) {
  const el = document.getElementById("toast");
  if (!el) return;
  el.textContent = text;
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    el.hidden = true;
  }, TOAST_MS);
}

async function act(cmd, args, okText) {
  const key = cmd + " " + JSON.stringify(args || {});
  if (running.has(key)) return null;
  running.add(key);
  let result;
  try {
    result = await invoke(cmd, args);
  } catch (e) {
    toast(errorText(e));
    return null;
  } finally {
    running.delete(key);
  }
  if (okText) toast(okText);
  await refresh(true);
  return result == null ? true : result;
}

// ---- Polling and rendering ----------------------------------------------------------

async function refresh(force) {
  const seq = ++pollsSent;
  let next;
  try {
    next = await invoke("get_state", {});
  } catch (e) {
    next = { startError: errorText(e) };
  }
  if (seq <= pollApplied) return;
  pollApplied = seq;
  state = next;
  // In the main window a device name that waits for "Fertig" brings the
  // pairing overlay back; a lock window never opens it over its panel.
  if (role !== "lock" && state && state.pairedName && overlay !== "pair") overlay = "pair";
  render(force);
}

function signature() {
  return JSON.stringify([
    state ? Object.assign({}, state, { now: 0 }) : {},
    view,
    overlay,
    offer ? offer.code : null,
    picker,
    runningApps.length,
    Array.from(partialHint),
  ]);
}

function render(force) {
  const sig = signature();
  if (!force && sig === lastSig) {
    tickCountdowns();
    return;
  }
  lastSig = sig;
  const html = role === "lock" ? renderLock() : renderMain();
  if (html === lastHtml) {
    tickCountdowns();
    return;
  }
  lastHtml = html;
  const focused = document.activeElement;
  const focusId = focused && focused !== document.body && focused.id ? focused.id : null;
  let caret = null;
  if (focusId) {
    try {
      if (typeof focused.selectionStart === "number") caret = focused.selectionStart;
    } catch (e) {
      caret = null;
    }
  }
  document.getElementById("root").innerHTML = html;
  for (const [id, text] of drafts) {
    const el = document.getElementById(id);
    if (el && "value" in el) el.value = text;
  }
  if (focusId) {
    const el = document.getElementById(focusId);
    if (el) {
      el.focus();
      if (caret !== null && typeof el.setSelectionRange === "function") {
        try {
          el.setSelectionRange(caret, caret);
        } catch (e) {
          // an input kind without a selection
        }
      }
    }
  }
  tickCountdowns();
}

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function tickCountdowns() {
  const now = nowSec();
  for (const el of document.querySelectorAll("[data-until]")) setText(el, mmss(num(el.dataset.until) - now));
  for (const el of document.querySelectorAll("[data-since]")) setText(el, mmss(now - num(el.dataset.since)));
  for (const el of document.querySelectorAll("[data-ready]")) {
    const disabled = now < num(el.dataset.ready);
    if (el.disabled !== disabled) el.disabled = disabled;
  }
}

// ---- Main frame ------------------------------------------------------------------------

function head(sub) {
  return '<header class="head"><div class="word">zelm</div><div class="label">' + P(sub) + "</div></header>";
}

function statusLine() {
  if (!state || !state.hasAccount) return "Nicht gekoppelt";
  if (state.block && state.block.active) return "Gesperrt";
  return state.deviceName + " · frei";
}

function renderMain() {
  document.body.className = "";
  if (!state) return "";
  if (state.startError) {
    return (
      head("Fehler") +
      '<main><div class="poster pause"><span class="label">' + P("zelm startet nicht") + "</span>" +
      '<div class="big">' + P("Hoppla.") + "</div>" +
      "<p>" + esc(state.startError) + "</p>" +
      "<p>Starte den PC neu. Hilft das nicht, installiere zelm noch einmal.</p></div></main>"
    );
  }
  if (overlay === "pair") return head(statusLine()) + "<main>" + renderPair() + "</main>";
  if (overlay === "emergency") return head(statusLine()) + "<main>" + renderEmergency() + "</main>";
  let tabs = '<nav class="tabs">';
  for (const [v, label] of TABS) {
    tabs += '<button class="tab' + (view === v ? " on" : "") + '" data-view="' + v + '">' + P(label) + "</button>";
  }
  tabs += "</nav>";
  let body;
  if (view === "profiles") body = renderProfiles();
  else if (view === "devices") body = renderDevices();
  else if (view === "settings") body = renderSettings();
  else body = renderHome();
  return head(statusLine()) + tabs + "<main>" + body + "</main>";
}

// ---- Home view ---------------------------------------------------------------------------

function problems() {
  const s = state;
  const service = s.service || {};
  const lan = s.lan || {};
  const texts = [];
  if (s.installed === true && !service.running && s.hasAccount === true) {
    texts.push("Der zelm-Dienst läuft nicht. Websites werden gerade nicht gesperrt. Starte den PC neu.");
  } else if (service.error) {
    texts.push("Website-Sperre: " + service.error);
  }
  if (lan.error) texts.push("Netzwerk: " + lan.error);
  else if (lan.mdnsError) texts.push("Gerätesuche im WLAN: " + lan.mdnsError);
  if (s.platform === "windows" && s.installed === false) {
    texts.push("Testmodus: zelm ist nicht installiert, die Website-Sperre ist aus.");
  }
  if (s.dryRun === true && s.platform === "windows") texts.push("Testmodus: Programme werden nicht beendet.");
  return texts.map((t) => '<div class="warnbox"><span>' + esc(t) + "</span></div>").join("");
}

function blockedWhat() {
  const b = state.block || {};
  if (b.fullScreen) return "Der ganze Bildschirm ist gesperrt.";
  const parts = [];
  if (Array.isArray(b.apps) && b.apps.length) parts.push(b.apps.join(", "));
  if (num(b.hosts) !== 0) parts.push(num(b.hosts) + " Website-Adressen");
  return parts.length ? parts.join(" und ") + " gesperrt." : "Gesperrt.";
}

function renderHome() {
  const s = state;
  let html = problems();
  if (s.notice) html += '<div class="card"><p class="hint" style="margin:0">' + esc(s.notice) + "</p></div>";
  if (!s.hasAccount) {
    return (
      html +
      '<div class="poster"><span class="label">' + P("Erster Schritt") + "</span>" +
      '<div class="big">' + P("Koppeln.") + "</div>" +
      "<p>Danach sperrt ein murv-Scan auf dem iPhone auch diesen PC – direkt über das WLAN. " +
      "Ohne Konto, ohne Server, keine Daten verlassen deine Geräte.</p>" +
      '<div class="actions"><button class="pill cream" data-open="pair">Mit dem iPhone koppeln</button></div></div>'
    );
  }
  const active = Array.isArray(s.active) ? s.active : [];
  if (active.length) {
    const what = esc(blockedWhat());
    for (const a of active) {
      if (a.paused) {
        html +=
          '<div class="poster pause"><span class="label">' + P("Notfall-Pause") + "</span>" +
          '<div class="big name">' + P(a.name) + "</div>" +
          '<div class="big time num" data-until="' + num(a.pausedUntil) + '"></div>' +
          "<p>Pause bis " + esc(a.pausedUntilText) + ". Danach sperrt zelm wieder.</p></div>";
      } else {
        html +=
          '<div class="poster"><span class="label">' + P("Gesperrt seit " + a.sinceText) + "</span>" +
          '<div class="big name">' + P(a.name) + "</div>" +
          '<div class="big time num" data-since="' + num(a.since) + '"></div>' +
          "<p>" + what + " Scanne den murv mit deinem iPhone, dann ist dieser PC sofort wieder frei.</p>" +
          '<div class="actions"><button class="pill small ghost" data-open="emergency">Notfall-Entsperrung</button></div></div>';
      }
    }
    return html;
  }
  html +=
    '<div class="poster"><span class="label">' + P("Kein Profil aktiv") + "</span>" +
    '<div class="big">' + P("Frei.") + "</div></div>" +
    '<div class="center"><img class="murvpic" src="murv.png" alt=""><span class="label">' +
    P("murv mit dem iPhone scannen") + "</span></div>";
  const here = (Array.isArray(s.profiles) ? s.profiles : []).filter((p) => p.onThisDevice);
  if (here.length) {
    html += '<div class="card" style="margin-top:16px"><span class="label">' + P("Gilt für diesen PC") + "</span>";
    for (const p of here) {
      html +=
        '<div class="row"><span class="swatch" style="background:' + color(p.color) + '"></span>' +
        '<span class="grow">' + esc(p.name) + "</span>" +
        '<span class="sub">' + (p.fullScreen ? "Ganzer Bildschirm" : "Apps &amp; Websites") + "</span></div>";
    }
    html += "</div>";
  }
  return html;
}

// ---- Views and overlays that come with their own parts of the page --------------------------
// Placeholders until then: the frame, the events and polling already serve them.

function renderProfiles() {
  return "";
}

function renderDevices() {
  return "";
}

function renderSettings() {
  return "";
}

function renderPair() {
  return '<div class="sheet"></div>';
}

function renderEmergency() {
  return '<div class="sheet"></div>';
}

function renderLock() {
  document.body.className = "lock";
  if (!state || state.startError) return '<div class="lockscreen"></div>';
  return (
    '<div class="lockscreen"><div class="top"><div class="word">zelm</div><div class="label">' +
    P(state.lockSubtitle) + "</div></div>" +
    (overlay === "emergency" && primary ? '<div class="lockpanel">' + renderEmergency() + "</div>" : "") +
    "</div>"
  );
}

async function openPair() {
  overlay = "pair";
  render(true);
  try {
    offer = await invoke("pairing_offer", {});
  } catch (e) {
    toast(errorText(e));
    offer = null;
    overlay = null;
  }
  render(true);
}

async function closePair() {
  overlay = null;
  offer = null;
  render(true);
  try {
    await invoke("cancel_pairing", {});
  } catch (e) {
    // nothing to tell: the overlay is closed either way
  }
}

// ---- Events ----------------------------------------------------------------------------------

// Click actions, in the order in which a button's attributes select them.
// `valued`: the attribute counts only with a non-empty value; `match`: only
// with exactly this value; otherwise its presence counts.
const CLICK_ACTIONS = [
  { attr: "data-view", valued: true, run: (v) => { view = v; picker = null; render(true); } },
  { attr: "data-open", match: "pair", run: () => openPair() },
  { attr: "data-open", match: "emergency", run: () => { overlay = "emergency"; render(true); } },
  { attr: "data-pairclose" },
  { attr: "data-pairdone" },
  { attr: "data-emclose" },
  { attr: "data-full", valued: true },
  { attr: "data-partial", valued: true },
  { attr: "data-addapp", valued: true },
  { attr: "data-pick", valued: true },
  { attr: "data-pickapp", valued: true },
  { attr: "data-rmapp", valued: true },
  { attr: "data-adddomain", valued: true },
  { attr: "data-rmdomain", valued: true },
  { attr: "data-rmdevice", valued: true },
  { attr: "data-sync" },
  { attr: "data-leave" },
  { attr: "data-quit" },
  { attr: "data-uninstall" },
  { attr: "data-emreq", valued: true },
  { attr: "data-emcancel", valued: true },
  { attr: "data-emdone", valued: true },
];

function clickAction(button) {
  for (const a of CLICK_ACTIONS) {
    if (!button.hasAttribute(a.attr)) continue;
    const value = button.getAttribute(a.attr);
    if (a.match !== undefined ? value === a.match : !a.valued || value !== "") return { action: a, value };
  }
  return null;
}

function onClick(e) {
  const target = e.target instanceof Element ? e.target : null;
  const button = target && target.closest("button");
  if (!button || button.disabled) return;
  const found = clickAction(button);
  if (found && found.action.run) found.action.run(found.value, button);
}

const ENTER_BUTTONS = [
  ["app-", "data-addapp"],
  ["domain-", "data-adddomain"],
  ["sentence-", "data-emdone"],
];

function onKeydown(e) {
  if (e.key === "Escape") {
    if (overlay === "pair") closePair();
    else if (overlay === "emergency") {
      overlay = null;
      render(true);
    }
  }
  if (e.key === "Enter") {
    const id = e.target && e.target.id;
    if (!id) return;
    for (const [prefix, attr] of ENTER_BUTTONS) {
      if (!id.startsWith(prefix)) continue;
      const button = document.querySelector("[" + attr + '="' + CSS.escape(id.slice(prefix.length)) + '"]');
      if (button && !button.disabled) button.click();
      return;
    }
  }
}

function onInput(e) {
  const t = e.target;
  if (t && t.id) drafts.set(t.id, t.value);
}

function onChange(e) {
  const t = e.target;
  if (t && t.hasAttribute && t.hasAttribute("data-toggle")) {
    act("set_on_this_device", { id: t.getAttribute("data-toggle"), on: !!t.checked });
  }
}

function zelmOpen(v) {
  if (v === "pair") {
    if (overlay !== "pair") openPair();
    return;
  }
  if (v === "emergency") {
    overlay = "emergency";
    render(true);
    return;
  }
  if (overlay === "pair") closePair();
  overlay = null;
  if (TAB_VIEWS.includes(v)) view = v;
  render(true);
}

// ---- Start-up -----------------------------------------------------------------------------------

document.addEventListener("input", onInput);
document.addEventListener("keydown", onKeydown);
document.addEventListener("change", onChange);
document.addEventListener("click", onClick);
window.zelmOpen = zelmOpen;
if (overlay === "pair") openPair();
refresh(true);
setInterval(() => refresh(false), 1000);
setInterval(tickCountdowns, 500);
