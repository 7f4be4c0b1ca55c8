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
  const previousName = pairedName();
  state = next;
  // In the main window a device name that waits for "Fertig" brings the
  // pairing overlay back; a lock window never opens it over its panel.
  pairAfterPoll(previousName);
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

// ---- Shared pieces of the views ----------------------------------------------------------------

function profileList() {
  return state && Array.isArray(state.profiles) ? state.profiles : [];
}

function activeEntry(id) {
  const list = state && Array.isArray(state.active) ? state.active : [];
  return list.find((a) => a.profileId === id) || null;
}

function swatch(c) {
  return '<span class="swatch" style="background:' + color(c) + '"></span>';
}

// The switch "this profile applies to this PC". A profile that is on this
// PC and runs cannot be taken off it; the change handler sends the choice.
function deviceSwitch(p) {
  const on = p.onThisDevice === true;
  return (
    '<label class="switch"><input type="checkbox" data-toggle="' + esc(p.id) + '"' +
    (on ? " checked" : "") + (on && p.locked === true ? " disabled" : "") + "><span></span></label>"
  );
}

// A profile whose block runs on other devices while this PC is not among
// its devices: switching it on here blocks this PC at once.
function runsElsewhere(p) {
  return p.locked === true && p.onThisDevice !== true && p.active !== true;
}

const RUNS_ELSEWHERE = "läuft gerade · Einschalten sperrt sofort";

// ---- Profiles view ------------------------------------------------------------------------------

function renderProfiles() {
  if (!state.hasAccount) return '<p class="empty">Koppel zelm zuerst mit deinem iPhone. Profile legst du dort an.</p>';
  const list = profileList();
  if (!list.length) return '<p class="empty">Noch keine Profile. Lege sie in zelm auf dem iPhone an.</p>';
  let html =
    '<p class="hint" style="margin:0 0 12px">Profile legst du auf dem iPhone an. Hier wählst du, was sie auf diesem PC sperren.</p>';
  for (const p of list) html += renderProfile(p);
  return html;
}

function removeButton(attrs) {
  return '<button class="x" title="Entfernen" ' + attrs + ">×</button>";
}

function renderProfile(p) {
  const id = esc(p.id);
  const locked = p.locked === true;
  const apps = Array.isArray(p.apps) ? p.apps : [];
  const domains = Array.isArray(p.domains) ? p.domains : [];
  let html =
    '<div class="card' + (p.active === true ? " active" : "") + '">' +
    '<div class="row">' + swatch(p.color) + '<h3 class="grow">' + P(p.name) + "</h3>" +
    (p.active === true ? '<span class="chip">' + P("aktiv") + "</span>" : "") + "</div>" +
    '<div class="row"><span class="grow">Gilt für diesen PC' +
    (runsElsewhere(p) ? ' <span class="sub">' + RUNS_ELSEWHERE + "</span>" : "") + "</span>" +
    deviceSwitch(p) + "</div>";
  if (p.onThisDevice !== true) return html + "</div>";

  const partial = p.fullScreen !== true || (partialHint.has(p.id) && !locked);
  html +=
    '<div class="seg">' +
    '<button data-full="' + id + '"' + (partial ? "" : ' class="on"') + (!partial || locked ? " disabled" : "") + ">" +
    P("Ganzer Bildschirm") + "</button>" +
    '<button data-partial="' + id + '"' + (partial ? ' class="on"' : "") + (partial || locked ? " disabled" : "") + ">" +
    P("Apps & Websites") + "</button></div>";
  if (partial && p.fullScreen === true) {
    html += '<p class="hint">Trage Programme oder Websites ein. Solange die Liste leer ist, sperrt zelm hier den ganzen Bildschirm.</p>';
  }
  if (partial) {
    html += '<span class="label sectionlabel">' + P("Programme") + "</span>";
    for (const a of apps) {
      html +=
        '<div class="row"><span class="grow">' + esc(a.name) + ' <span class="sub">' + esc(a.exe) + "</span></span>" +
        (locked ? "" : removeButton('data-rmapp="' + id + '" data-exe="' + esc(a.exe) + '"')) + "</div>";
    }
    if (!apps.length) html += '<p class="empty">Keine Programme.</p>';
    html +=
      '<div class="input"><input type="text" id="app-' + id + '" placeholder="z. B. discord.exe" spellcheck="false">' +
      '<button class="pill dark" data-addapp="' + id + '">Hinzufügen</button></div>' +
      '<div class="actions" style="margin-top:6px"><button class="link" data-pick="' + id + '">' +
      (picker === p.id ? "Liste schließen" : "Aus laufenden Programmen wählen …") + "</button></div>";
    if (picker === p.id) html += renderPicker(p, apps);
    html += '<span class="label sectionlabel">' + P("Websites") + "</span>";
    for (const d of domains) {
      html +=
        '<div class="row"><span class="grow">' + esc(d) + "</span>" +
        (locked ? "" : removeButton('data-rmdomain="' + id + '" data-domain="' + esc(d) + '"')) + "</div>";
    }
    if (!domains.length) html += '<p class="empty">Keine Websites.</p>';
    html +=
      '<div class="input"><input type="text" id="domain-' + id + '" placeholder="z. B. youtube.com" spellcheck="false">' +
      '<button class="pill dark" data-adddomain="' + id + '">Hinzufügen</button></div>';
  }
  if (locked) html += '<p class="hint">Das Profil läuft gerade. Du kannst nur strenger werden, nicht lockern.</p>';
  return html + "</div>";
}

function renderPicker(p, apps) {
  const have = new Set(apps.map((a) => a.exe));
  const left = runningApps.filter((r) => !have.has(r.exe));
  let html = '<div class="picker">';
  for (const r of left) {
    html +=
      '<button data-pickapp="' + esc(p.id) + '" data-exe="' + esc(r.exe) + '">' + esc(r.name) +
      ' <span class="sub">' + esc(r.exe) + "</span></button>";
  }
  if (!left.length) html += '<p class="empty" style="padding:8px 10px">Keine weiteren Programme gefunden.</p>';
  return html + "</div>";
}

async function addFromInput(prefix, cmd, id) {
  const input = prefix + id;
  const text = takeDraft(input);
  if (!text) return;
  if ((await act(cmd, { id, input: text })) !== null) clearDraft(input);
}

async function togglePicker(id) {
  if (picker === id) {
    picker = null;
  } else {
    let apps;
    try {
      apps = await invoke("running_apps", {});
    } catch (e) {
      apps = [];
    }
    runningApps = Array.isArray(apps) ? apps : [];
    picker = id;
  }
  render(true);
}

// ---- Devices view --------------------------------------------------------------------------------

function badge(d) {
  let cls = "badge off";
  let title = "";
  let text;
  if (d.syncing === true) {
    cls = "badge wait";
    text = "gleicht ab …";
  } else if (d.inSync === true) {
    cls = "badge ok";
    text = "✓ aktuell";
  } else if (d.lastError) {
    cls = "badge wait";
    title = d.lastError;
    text = "nicht erreichbar";
  } else if (d.listens === false) {
    text = "über das iPhone";
  } else {
    text = d.visible === true ? "im WLAN" : "nicht im WLAN";
  }
  return '<span class="' + cls + '"' + (title ? ' title="' + esc(title) + '"' : "") + ">" + esc(text) + "</span>";
}

function renderDevice(d) {
  const self = d.id === state.selfId;
  return (
    '<div class="row"><span class="grow">' + esc(d.name) + ' <span class="sub">' + esc(platformName(d.platform)) +
    "</span></span>" +
    (self
      ? '<span class="badge off">dieser PC</span>'
      : badge(d) + removeButton('data-rmdevice="' + esc(d.id) + '" data-name="' + esc(d.name) + '"')) +
    "</div>"
  );
}

function renderDevices() {
  if (!state.hasAccount) {
    return (
      '<div class="poster"><span class="label">' + P("Geräte") + '</span><div class="big">' + P("Noch keine.") + "</div>" +
      "<p>Koppel zelm mit deinem iPhone.</p>" +
      '<div class="actions"><button class="pill cream" data-open="pair">Koppeln</button></div></div>'
    );
  }
  let html = '<div class="card"><span class="label">' + P("Gekoppelte Geräte") + "</span>";
  for (const d of Array.isArray(state.devices) ? state.devices : []) html += renderDevice(d);
  html +=
    '<div class="actions"><button class="pill dark" data-open="pair">Gerät koppeln</button>' +
    '<button class="pill" data-sync>Jetzt abgleichen</button></div></div>' +
    '<p class="hint">Alle Geräte gleichen sich direkt im selben WLAN ab, Ende-zu-Ende verschlüsselt.</p>';
  return html;
}

// ---- Settings view -------------------------------------------------------------------------------

function settingRow(name, value) {
  return '<div class="row"><span class="grow">' + esc(name) + '</span><span class="sub">' + esc(value) + "</span></div>";
}

function renderSettings() {
  const s = state;
  const service = s.service || {};
  const lan = s.lan || {};
  const blocking = !!(s.block && s.block.active);
  const off = blocking ? " disabled" : "";
  let website;
  if (s.installed === false) website = "nicht installiert";
  else if (service.running) website = num(service.hosts) !== 0 ? "aktiv · " + num(service.hosts) + " Adressen gesperrt" : "aktiv";
  else website = "läuft nicht";
  let html =
    '<div class="card"><span class="label">' + P("Dieser PC") + "</span>" +
    settingRow("Name", s.deviceName) +
    settingRow("Website-Sperre", website) +
    settingRow("Netzwerk", lan.listening ? "bereit (Port " + num(lan.port) + ")" : "aus") +
    settingRow("Version", s.version) + "</div>";
  if (s.hasAccount) {
    html +=
      '<div class="card"><span class="label">' + P("Kopplung") + "</span>" +
      '<p class="hint" style="margin-top:0">Entkoppeln löscht Profile und Schlüssel auf diesem PC. Deine anderen Geräte bleiben, wie sie sind.</p>' +
      '<div class="actions"><button class="pill" data-leave' + off + ">Entkoppeln</button></div></div>";
  }
  html +=
    '<div class="card"><span class="label">zelm</span>' +
    '<p class="hint" style="margin-top:0">zelm startet mit Windows und läuft im Infobereich der Taskleiste.</p>' +
    '<div class="actions"><button class="pill" data-quit' + off + ">zelm beenden</button>" +
    (s.platform === "windows" && s.installed === true ? '<button class="pill" data-uninstall' + off + ">zelm entfernen</button>" : "") +
    "</div>" + (blocking ? '<p class="hint">Während eine Sperre läuft, bleibt zelm an.</p>' : "") + "</div>";
  return html;
}

async function removeDevice(id, button) {
  const name = button.getAttribute("data-name") || "";
  if (!window.confirm(name + " entfernen? Das Gerät wird nicht mehr mitgesperrt.")) return;
  await act("remove_device", { id }, name + " entfernt");
}

async function leaveAccount() {
  if (!window.confirm("Diesen PC entkoppeln? Profile und Schlüssel werden hier gelöscht.")) return;
  await act("leave_account", {}, "Entkoppelt");
  view = "home";
  render(true);
}

// ---- Pairing overlay -----------------------------------------------------------------------------

// Pairing requests are numbered: opening and closing the overlay each
// start a new one, so an offer that arrives after the user has left (or
// reopened) the overlay is recognised as stale.
let pairRun = 0;
// An offer that this page asked for and that may still be open on the
// native side: leaving the overlay withdraws it. A device that joins uses
// the open offer up, so a join seen while one is held ends it.
let offerOpen = false;
// While "Fertig" clears the joined name, answers of polls sent before the
// name was cleared may still carry it; they do not bring the overlay back.
let clearingPaired = false;
// pairing_offer calls still waiting for their answer.
let offerRequests = 0;

function pairedName() {
  return state && typeof state.pairedName === "string" ? state.pairedName : "";
}

function groupCode(code) {
  return String(code == null ? "" : code).replace(/\d{6}/, (d) => d.slice(0, 3) + " " + d.slice(3));
}

function renderJoined() {
  let html =
    '<div class="sheet"><div class="big">' + P("Gekoppelt.") + "</div>" +
    '<p class="lede">Mit ' + esc(pairedName()) + ". Bei welchen Profilen soll dieser PC mitgesperrt werden?</p></div>";
  const list = profileList();
  if (list.length) {
    html += '<div class="card">';
    for (const p of list) {
      const note = p.active === true ? "läuft gerade" : runsElsewhere(p) ? RUNS_ELSEWHERE : "";
      html +=
        '<div class="row">' + swatch(p.color) + '<span class="grow">' + esc(p.name) +
        (note ? ' <span class="sub">' + note + "</span>" : "") + "</span>" + deviceSwitch(p) + "</div>";
    }
    html += "</div>";
  } else {
    html += '<p class="empty">Noch keine Profile. Lege sie in zelm auf dem iPhone an.</p>';
  }
  return (
    html +
    '<p class="hint">Was genau gesperrt wird (ganzer Bildschirm oder nur Programme und Websites), stellst du unter „Profile“ ein.</p>' +
    '<div class="actions centered"><button class="pill dark" data-pairdone>Fertig</button></div>'
  );
}

function renderPair() {
  if (pairedName()) return renderJoined();
  if (!offer) return '<div class="sheet"><div class="big">' + P("Koppeln.") + '</div><p class="lede">Code wird erstellt …</p></div>';
  return (
    '<div class="sheet"><div class="big">' + P("Koppeln.") + "</div>" +
    '<p class="lede">Öffne zelm auf dem iPhone, tippe auf Einstellungen › Geräte › „Computer koppeln“ und scanne diesen Code. ' +
    "iPhone und PC müssen im selben WLAN sein.</p>" +
    '<div class="qr">' + String(offer.svg == null ? "" : offer.svg) + "</div>" +
    '<div class="code num">' + esc(groupCode(offer.code)) + "</div>" +
    '<span class="label sub">' + P("Code gilt noch") + ' <span class="num" data-until="' + num(offer.expiresAt) + '"></span></span>' +
    '<div class="actions centered"><button class="pill" data-pairclose>Abbrechen</button></div></div>'
  );
}

function withdrawOffer() {
  offerOpen = false;
  return invoke("cancel_pairing", {}).catch(() => {
    // nothing to tell: the overlay is closed either way
  });
}

async function openPair() {
  if (role === "lock") return; // a lock window never shows the overlay
  const run = ++pairRun;
  overlay = "pair";
  offer = null;
  render(true);
  let answer = null;
  let failure = null;
  let ok = false;
  offerRequests++;
  try {
    answer = await invoke("pairing_offer", {});
    ok = true;
  } catch (e) {
    failure = e;
  } finally {
    offerRequests--;
  }
  if (run !== pairRun) {
    // The overlay was left or opened anew meanwhile. An offer made after
    // the user left is withdrawn; a newer request shows its own answer.
    if (ok && overlay !== "pair") await withdrawOffer();
    return;
  }
  if (!ok) {
    toast(errorText(failure));
    overlay = null;
  } else {
    offer = answer;
    offerOpen = true;
  }
  render(true);
}

// Leaves the pairing overlay for `next` (null: the tabs) and withdraws the
// offer on the native side.
async function closePair(next = null) {
  pairRun++;
  overlay = next;
  offer = null;
  render(true);
  await withdrawOffer();
  render(true);
}

async function pairDone() {
  pairRun++;
  const withdraw = offerOpen;
  overlay = null;
  offer = null;
  view = "profiles";
  clearingPaired = true;
  try {
    if (withdraw) await withdrawOffer();
    await act("clear_paired", {});
  } finally {
    clearingPaired = false;
  }
  render(true);
}

// What a poll answer does to the pairing overlay of the main window.
function pairAfterPoll(previousName) {
  if (role === "lock") return;
  const name = pairedName();
  if (name && !previousName) offerOpen = false; // a device joined with the open offer
  if (name && overlay !== "pair" && !clearingPaired) overlay = "pair";
  // An overlay opened by a name that is gone again, with no offer shown or
  // coming, would have nothing to show: it closes.
  if (!name && overlay === "pair" && !offerOpen && offerRequests === 0) {
    overlay = null;
    offer = null;
  }
}

// ---- Emergency overlay ---------------------------------------------------------------------------

function renderEmergency() {
  const back = '<button class="pill" data-emclose>' + (role === "lock" ? "Zurück" : "Schließen") + "</button>";
  const list = profileList().filter((p) => p.active === true);
  if (!list.length) {
    return '<div class="sheet"><div class="big">' + P("Alles frei.") + '</div><p class="lede">Gerade ist nichts gesperrt.</p>' + back + "</div>";
  }
  let html =
    '<div class="sheet"><div class="big">' + P("Notfall.") + "</div>" +
    '<p class="lede">Ohne murv geht es nur mit Wartezeit. Deine anderen Geräte erfahren davon.</p></div>';
  for (const p of list) html += renderEmergencyFor(p, list.length > 1);
  return html + '<div class="actions centered">' + back + "</div>";
}

function renderEmergencyFor(p, titled) {
  const id = esc(p.id);
  const a = activeEntry(p.id);
  const policy = p.policy || {};
  let html = titled ? '<span class="label sectionlabel" style="text-align:left">' + P(p.name) + "</span>" : "";
  if (a && a.paused === true) {
    return (
      html + '<div class="option pause"><h3>' + P("Pause läuft") + "</h3><p>" + esc(p.name) + " ist bis " +
      esc(a.pausedUntilText) + " pausiert. Danach sperrt zelm wieder.</p></div>"
    );
  }
  const t = p.ticket;
  if (t) {
    const end = t.kind === "end";
    const ready = num(t.readyAt);
    const waiting = nowSec() < ready ? " disabled" : "";
    html +=
      '<div class="sheet"><span class="label sub">' + P(end ? "Beenden in" : "Pause in") + "</span>" +
      '<div class="big countdown num' + (end ? "" : " hot") + '" data-until="' + ready + '"></div>';
    if (end) {
      html +=
        '<p class="lede">Dann tippe genau diesen Satz:</p><div class="sentence">' + esc(p.sentence) + "</div>" +
        '<div class="input" style="max-width:360px;margin:10px auto 0"><input type="text" id="sentence-' + id +
        '" placeholder="Satz eintippen" spellcheck="false" autocomplete="off"></div>' +
        '<div class="actions centered"><button class="pill deep" data-emdone="' + id + '" data-ready="' + ready + '"' +
        waiting + ">Ohne murv beenden</button>";
    } else {
      html +=
        '<p class="lede">Danach ist ' + esc(p.name) + " " + minutes(num(policy.pauseDurationMin)) + " pausiert.</p>" +
        '<div class="actions centered"><button class="pill hot" data-emdone="' + id + '" data-ready="' + ready + '"' +
        waiting + ">Pause starten</button>";
    }
    html += '<button class="pill" data-emcancel="' + id + '">Abbrechen</button></div>';
    if (t.expiresAt != null) html += '<p class="hint">Nach der Wartezeit hast du ' + mmss(num(t.expiresAt) - ready) + " Zeit.</p>";
    return html + "</div>";
  }
  const left = a && a.pausesLeft != null ? num(a.pausesLeft) : null;
  if (policy.pauseWaitMin != null && left !== 0) {
    const wait = num(policy.pauseWaitMin);
    let text = (wait !== 0 ? minutes(wait) + " warten, dann " : "") + minutes(num(policy.pauseDurationMin)) +
      " frei. Danach sperrt zelm wieder.";
    if (left !== null) text += " Noch " + (left === 1 ? "1 Pause" : left + " Pausen") + " übrig.";
    html +=
      '<div class="option pause"><h3>' + P("Notfall-Pause") + "</h3><p>" + text + "</p>" +
      '<button class="pill hot" data-emreq="' + id + '" data-kind="pause">Pause anfordern</button></div>';
  }
  html +=
    '<div class="option end"><h3>' + P("Ohne murv beenden") + "</h3><p>" + minutes(num(policy.endWaitMin)) +
    " warten, dann einen Satz eintippen. " + esc(p.name) + " endet auf allen Geräten.</p>" +
    '<button class="pill deep" data-emreq="' + id + '" data-kind="end">Beenden anfordern</button></div>';
  return html;
}

async function completeEmergency(id) {
  const input = "sentence-" + id;
  const typed = document.getElementById(input) ? takeDraft(input) : null;
  if ((await act("complete_emergency", { id, typed })) === null) return;
  clearDraft(input);
  overlay = null;
  render(true);
}

function openEmergency() {
  if (overlay === "pair") {
    closePair("emergency");
    return;
  }
  overlay = "emergency";
  render(true);
}

function closeEmergency() {
  overlay = null;
  render(true);
}

// ---- Lock screen ---------------------------------------------------------------------------------

function renderLock() {
  document.body.className = "lock";
  if (!state || state.startError || !state.block) return '<div class="lockscreen"></div>';
  if (overlay === "emergency" && primary) {
    return '<div class="lockscreen"><div class="lockpanel">' + renderEmergency() + "</div></div>";
  }
  return (
    '<div class="lockscreen"><div class="top"><span class="word">zelm</span><span class="label">' +
    P(state.lockSubtitle) + "</span></div>" +
    '<div class="words big"><span>' + P("Hol") + "</span><span>" + P("deinen") + "</span><span>murv.</span></div>" +
    '<img class="lockmurv" src="murv.png" alt="">' +
    '<div class="foot"><p>Scanne den murv mit deinem iPhone, dann ist dieser PC <b>sofort wieder frei.</b></p>' +
    (primary ? '<button class="pill small" data-open="emergency">Notfall-Entsperrung</button>' : "") + "</div></div>"
  );
}

// ---- Events ----------------------------------------------------------------------------------

// Click actions, in the order in which a button's attributes select them.
// `valued`: the attribute counts only with a non-empty value; `match`: only
// with exactly this value; otherwise its presence counts.
const CLICK_ACTIONS = [
  { attr: "data-view", valued: true, run: (v) => { view = v; picker = null; render(true); } },
  { attr: "data-open", match: "pair", run: () => openPair() },
  { attr: "data-open", match: "emergency", run: () => openEmergency() },
  { attr: "data-pairclose", run: () => closePair() },
  { attr: "data-pairdone", run: () => pairDone() },
  { attr: "data-emclose", run: () => closeEmergency() },
  {
    attr: "data-full", valued: true,
    run: (id) => {
      partialHint.delete(id);
      if (picker === id) picker = null;
      return act("set_full_screen", { id });
    },
  },
  { attr: "data-partial", valued: true, run: (id) => { partialHint.add(id); render(true); } },
  { attr: "data-addapp", valued: true, run: (id) => addFromInput("app-", "add_app", id) },
  { attr: "data-pick", valued: true, run: (id) => togglePicker(id) },
  { attr: "data-pickapp", valued: true, run: (id, b) => act("add_app", { id, input: b.getAttribute("data-exe") || "" }) },
  { attr: "data-rmapp", valued: true, run: (id, b) => act("remove_app", { id, exe: b.getAttribute("data-exe") || "" }) },
  { attr: "data-adddomain", valued: true, run: (id) => addFromInput("domain-", "add_domain", id) },
  { attr: "data-rmdomain", valued: true, run: (id, b) => act("remove_domain", { id, domain: b.getAttribute("data-domain") || "" }) },
  { attr: "data-rmdevice", valued: true, run: (id, b) => removeDevice(id, b) },
  { attr: "data-sync", run: () => act("sync_now", {}, "Abgleich gestartet") },
  { attr: "data-leave", run: () => leaveAccount() },
  { attr: "data-quit", run: () => act("quit_app", {}) },
  { attr: "data-uninstall", run: () => act("uninstall", {}) },
  { attr: "data-emreq", valued: true, run: (id, b) => act("request_emergency", { id, kind: b.getAttribute("data-kind") || "" }) },
  { attr: "data-emcancel", valued: true, run: (id) => act("cancel_emergency", { id }) },
  { attr: "data-emdone", valued: true, run: (id) => completeEmergency(id) },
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
    else if (overlay === "emergency") closeEmergency();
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

async function onChange(e) {
  const t = e.target;
  if (t && t.hasAttribute && t.hasAttribute("data-toggle")) {
    const on = !!t.checked;
    // A refused change puts the switch back: no render would, as the
    // state has not changed.
    if ((await act("set_on_this_device", { id: t.getAttribute("data-toggle"), on })) === null) t.checked = !on;
  }
}

function zelmOpen(v) {
  if (v === "pair") {
    if (overlay !== "pair") openPair();
    return;
  }
  if (v === "emergency") {
    openEmergency();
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
