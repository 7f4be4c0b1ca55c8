// The state object of the page: the one read-only snapshot through which
// every window learns what it shows, polled once a second and after every
// action. get_state (state_query.h) gathers the inputs; this file turns
// them into the object and the object into compact JSON.
//
// Two forms. The normal form has 19 keys; the reduced form, answered while
// the tray app runs without an agent because the agent failed to start,
// has exactly startError, platform, installed and lockShown. Each record is
// declared once below with its key table: the table's order is the key
// order of the JSON, every key is always written, and an absent value is
// written as null, so an unchanged state always gives the same text.
//
// The builder is pure: everything it needs (engine answers, LAN and
// service status, clock readings, notice, lock-window state) arrives in
// StateInputs, and it reads nothing else. The tests build the golden
// states of tests/data/ui from hand-made inputs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/docs/status_docs.h"
#include "core/engine/block_view.h"
#include "core/engine/emergency.h"
#include "core/engine/profiles.h"
#include "core/json/record.h"

namespace zelm::app {

// ---- Texts and numbers of the object ------------------------------------------

// The one version of the whole build (the project version, 0.1.0).
inline constexpr std::string_view kUiVersion = ZELM_VERSION;
inline constexpr std::string_view kUiPlatform = "windows";
// The name of a profile that the account's configuration does not hold.
inline constexpr std::string_view kUnknownProfileName = "Profil";
inline constexpr std::string_view kSubtitleNoProfile = "Ein Profil ist aktiv";
inline constexpr std::string_view kSubtitleActive = "{} ist aktiv";
// The middle character is U+00B7 with one blank on each side.
inline constexpr std::string_view kSubtitleActiveSince = "{} ist aktiv \u00b7 seit {}";
inline constexpr std::string_view kEndSentence = "Ich beende {} ohne murv";
inline constexpr std::string_view kStrictnessRelaxed = "locker";
inline constexpr std::string_view kStrictnessNormal = "normal";
inline constexpr std::string_view kStrictnessStrict = "streng";
inline constexpr std::string_view kTicketEnd = "end";
inline constexpr std::string_view kTicketPause = "pause";
// The service counts as running while its status was written at most this
// long before now and at most kServiceAheadS after it.
inline constexpr std::int64_t kServiceStaleS = 15;
inline constexpr std::int64_t kServiceAheadS = 5;

// ---- The object -----------------------------------------------------------------

// What this PC blocks now.
struct UiBlock {
  bool active = false;
  bool full_screen = false;
  std::vector<std::string> profile_ids;  // ascending
  std::vector<std::string> apps;         // display names, in executable-name order
  std::uint64_t hosts = 0;               // host names the hosts file must block, www. forms included
};

// One block running on this PC.
struct UiActive {
  std::string profile_id;
  std::string name;   // "Profil" when the configuration does not hold the profile
  std::string color;  // "" then
  std::int64_t since = 0;
  std::string since_text;  // local "HH:MM"
  std::optional<std::int64_t> paused_until;
  std::optional<std::string> paused_until_text;  // set exactly with paused_until
  std::optional<std::uint32_t> pauses_left;      // none: unlimited
  bool paused = false;                           // paused_until later than now
};

struct UiApp {
  std::string exe;   // as stored
  std::string name;  // display name
};

// The emergency numbers of a strictness, in minutes.
struct UiPolicy {
  std::optional<std::uint32_t> pause_wait_min;  // none: no pauses
  std::uint32_t pause_duration_min = 0;
  std::optional<std::uint32_t> pauses_per_activation;  // none: unlimited
  std::uint32_t end_wait_min = 0;
};

struct UiTicket {
  std::string kind;  // "end" or "pause"
  std::int64_t requested_at = 0;
  std::int64_t ready_at = 0;
  std::optional<std::int64_t> expires_at;  // none for a pause
};

struct UiProfile {
  std::string id;
  std::string name;
  std::string color;
  bool on_this_device = false;
  bool full_screen = false;  // no apps and no domains for this PC
  std::vector<UiApp> apps;
  std::vector<std::string> domains;
  std::string strictness;  // "locker", "normal", "streng"
  std::optional<std::uint32_t> max_duration_min;
  bool active = false;  // a block of it runs on this PC
  bool locked = false;  // its block runs somewhere within its maximum duration
  UiPolicy policy;
  std::optional<UiTicket> ticket;
  std::string sentence;
};

struct UiDevice {
  std::string id;
  std::string name;
  std::string platform;
  bool listens = false;
  bool in_sync = false;
  bool visible = false;
  bool syncing = false;
  std::optional<std::int64_t> last_ok_at;
  std::optional<std::string> last_error;
};

struct UiLan {
  bool listening = false;              // exactly when port is set
  std::optional<std::uint32_t> port;   // a 16-bit port number
  std::optional<std::string> error;    // why the server does not listen
  bool browsing = false;
  std::optional<std::string> mdns_error;
  std::vector<std::string> visible;  // ascending
  std::vector<std::string> syncing;  // ascending
};

struct UiService {
  bool known = false;
  bool running = false;
  std::uint64_t hosts = 0;
  std::optional<std::string> error;
};

// The normal form.
struct UiState {
  std::int64_t now = 0;
  std::string version{kUiVersion};
  std::string device_name;
  std::string self_id;
  bool has_account = false;
  UiBlock block;
  std::string lock_subtitle;
  std::vector<UiActive> active;
  std::vector<UiProfile> profiles;
  std::vector<UiDevice> devices;
  UiLan lan;
  UiService service;
  std::optional<std::string> notice;
  std::optional<std::string> paired_name;
  bool dry_run = false;
  std::optional<std::string> start_error;  // always null in this form
  std::string platform{kUiPlatform};
  bool installed = false;
  bool lock_shown = false;
};

// The form without an agent.
struct UiStateReduced {
  std::string start_error;
  std::string platform{kUiPlatform};
  bool installed = false;
  bool lock_shown = false;  // always false
};

// ---- The builder ------------------------------------------------------------------

// The LAN part's status as copied under its mutex.
struct LanSnapshot {
  std::optional<std::uint16_t> port;
  std::optional<std::string> listen_error;
  bool browsing = false;
  std::optional<std::string> mdns_error;
  std::vector<std::string> visible;  // ascending
  std::vector<std::string> syncing;  // ascending
};

// Everything the normal form is made of, as get_state gathered it.
struct StateInputs {
  bool installed = false;
  engine::AccountOverview overview;
  std::vector<engine::ActiveBlock> blocks;  // current_blocks
  engine::BlockView view;                   // the tray loop's last view, else effective_block
  LanSnapshot lan;
  std::vector<engine::PeerStatus> peers;
  std::optional<docs::ServiceStatus> service;
  std::int64_t now = 0;              // wall clock, Unix seconds
  std::int32_t utc_offset = 0;       // seconds east of UTC, in force at the query
  std::optional<std::string> notice;  // already expired by the monotonic clock
  std::optional<std::string> paired_name;
  // Ids of the overview's profiles for which the engine said is_blocking.
  std::set<std::string> blocking;
  // The pending request of each profile that has a block on this PC and one.
  std::map<std::string, engine::EmergencyTicket> tickets;
  bool has_account = false;
  bool dry_run = false;
  bool lock_shown = false;
};

UiState build_ui_state(const StateInputs& in);
UiStateReduced build_reduced_state(std::string_view start_error, bool installed);

// The parts with rules of their own.
std::string lock_subtitle(const engine::BlockView& view, const engine::AccountOverview& overview,
                          const std::vector<engine::ActiveBlock>& blocks, std::int32_t utc_offset);
UiService service_part(const std::optional<docs::ServiceStatus>& status, std::int64_t now);
UiPolicy policy_part(docs::Strictness strictness);
std::string_view strictness_text(docs::Strictness strictness);

// Compact JSON, keys in the order of the tables below.
std::string to_json(const UiState& state);
std::string to_json(const UiStateReduced& state);

}  // namespace zelm::app

namespace zelm::json {

template <>
struct Record<app::UiBlock> {
  using R = app::UiBlock;
  static constexpr std::string_view name = "UiBlock";
  static constexpr auto fields = std::tuple{
      field("active", &R::active, Mode::required),
      field("fullScreen", &R::full_screen, Mode::required),
      field("profileIds", &R::profile_ids, Mode::required),
      field("apps", &R::apps, Mode::required),
      field("hosts", &R::hosts, Mode::required)};
};

template <>
struct Record<app::UiActive> {
  using R = app::UiActive;
  static constexpr std::string_view name = "UiActive";
  static constexpr auto fields = std::tuple{
      field("profileId", &R::profile_id, Mode::required),
      field("name", &R::name, Mode::required),
      field("color", &R::color, Mode::required),
      field("since", &R::since, Mode::required),
      field("sinceText", &R::since_text, Mode::required),
      field("pausedUntil", &R::paused_until, Mode::optional),
      field("pausedUntilText", &R::paused_until_text, Mode::optional),
      field("pausesLeft", &R::pauses_left, Mode::optional),
      field("paused", &R::paused, Mode::required)};
};

template <>
struct Record<app::UiApp> {
  using R = app::UiApp;
  static constexpr std::string_view name = "UiApp";
  static constexpr auto fields = std::tuple{field("exe", &R::exe, Mode::required),
                                            field("name", &R::name, Mode::required)};
};

template <>
struct Record<app::UiPolicy> {
  using R = app::UiPolicy;
  static constexpr std::string_view name = "UiPolicy";
  static constexpr auto fields = std::tuple{
      field("pauseWaitMin", &R::pause_wait_min, Mode::optional),
      field("pauseDurationMin", &R::pause_duration_min, Mode::required),
      field("pausesPerActivation", &R::pauses_per_activation, Mode::optional),
      field("endWaitMin", &R::end_wait_min, Mode::required)};
};

template <>
struct Record<app::UiTicket> {
  using R = app::UiTicket;
  static constexpr std::string_view name = "UiTicket";
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind, Mode::required),
      field("requestedAt", &R::requested_at, Mode::required),
      field("readyAt", &R::ready_at, Mode::required),
      field("expiresAt", &R::expires_at, Mode::optional)};
};

template <>
struct Record<app::UiProfile> {
  using R = app::UiProfile;
  static constexpr std::string_view name = "UiProfile";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("name", &R::name, Mode::required),
      field("color", &R::color, Mode::required),
      field("onThisDevice", &R::on_this_device, Mode::required),
      field("fullScreen", &R::full_screen, Mode::required),
      field("apps", &R::apps, Mode::required),
      field("domains", &R::domains, Mode::required),
      field("strictness", &R::strictness, Mode::required),
      field("maxDurationMin", &R::max_duration_min, Mode::optional),
      field("active", &R::active, Mode::required),
      field("locked", &R::locked, Mode::required),
      field("policy", &R::policy, Mode::required),
      field("ticket", &R::ticket, Mode::optional),
      field("sentence", &R::sentence, Mode::required)};
};

template <>
struct Record<app::UiDevice> {
  using R = app::UiDevice;
  static constexpr std::string_view name = "UiDevice";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("name", &R::name, Mode::required),
      field("platform", &R::platform, Mode::required),
      field("listens", &R::listens, Mode::required),
      field("inSync", &R::in_sync, Mode::required),
      field("visible", &R::visible, Mode::required),
      field("syncing", &R::syncing, Mode::required),
      field("lastOkAt", &R::last_ok_at, Mode::optional),
      field("lastError", &R::last_error, Mode::optional)};
};

template <>
struct Record<app::UiLan> {
  using R = app::UiLan;
  static constexpr std::string_view name = "UiLan";
  static constexpr auto fields = std::tuple{
      field("listening", &R::listening, Mode::required),
      field("port", &R::port, Mode::optional),
      field("error", &R::error, Mode::optional),
      field("browsing", &R::browsing, Mode::required),
      field("mdnsError", &R::mdns_error, Mode::optional),
      field("visible", &R::visible, Mode::required),
      field("syncing", &R::syncing, Mode::required)};
};

template <>
struct Record<app::UiService> {
  using R = app::UiService;
  static constexpr std::string_view name = "UiService";
  static constexpr auto fields = std::tuple{
      field("known", &R::known, Mode::required),
      field("running", &R::running, Mode::required),
      field("hosts", &R::hosts, Mode::required),
      field("error", &R::error, Mode::optional)};
};

template <>
struct Record<app::UiState> {
  using R = app::UiState;
  static constexpr std::string_view name = "UiState";
  static constexpr auto fields = std::tuple{
      field("now", &R::now, Mode::required),
      field("version", &R::version, Mode::required),
      field("deviceName", &R::device_name, Mode::required),
      field("selfId", &R::self_id, Mode::required),
      field("hasAccount", &R::has_account, Mode::required),
      field("block", &R::block, Mode::required),
      field("lockSubtitle", &R::lock_subtitle, Mode::required),
      field("active", &R::active, Mode::required),
      field("profiles", &R::profiles, Mode::required),
      field("devices", &R::devices, Mode::required),
      field("lan", &R::lan, Mode::required),
      field("service", &R::service, Mode::required),
      field("notice", &R::notice, Mode::optional),
      field("pairedName", &R::paired_name, Mode::optional),
      field("dryRun", &R::dry_run, Mode::required),
      field("startError", &R::start_error, Mode::optional),
      field("platform", &R::platform, Mode::required),
      field("installed", &R::installed, Mode::required),
      field("lockShown", &R::lock_shown, Mode::required)};
};

template <>
struct Record<app::UiStateReduced> {
  using R = app::UiStateReduced;
  static constexpr std::string_view name = "UiStateReduced";
  static constexpr auto fields = std::tuple{
      field("startError", &R::start_error, Mode::required),
      field("platform", &R::platform, Mode::required),
      field("installed", &R::installed, Mode::required),
      field("lockShown", &R::lock_shown, Mode::required)};
};

}  // namespace zelm::json
