// Every fixed text and number of the agent in one place: environment
// variables, file and folder names, log categories, the hosts-file block,
// the executable-name rules and the German sentences the agent returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelm::agent {

// ---- Environment ----------------------------------------------------------
inline constexpr std::string_view kDataDirEnv = "ZELM_DATA_DIR";
inline constexpr std::string_view kDeviceNameEnv = "ZELM_DEVICE_NAME";
inline constexpr std::string_view kLogStderrEnv = "ZELM_LOG_STDERR";

// ---- Data folder ----------------------------------------------------------
inline constexpr std::string_view kDataFolderName = "zelm";
inline constexpr std::string_view kCoreFolder = "core";
inline constexpr std::string_view kSecretsFolder = "secrets";
inline constexpr std::string_view kLogFile = "zelm.log";
inline constexpr std::string_view kLogFilePrevious = "zelm.log.1";
inline constexpr std::string_view kServiceStatusFile = "service.json";
inline constexpr std::string_view kTrayStatusFile = "tray.json";
inline constexpr std::string_view kMarkerFile = "running.json";
// Temporary file of write_atomic: ".{file name}.{process id}.tmp"; the file
// name stands in when the target has none or it is not UTF-8.
inline constexpr std::string_view kTempPrefix = ".";
inline constexpr std::string_view kTempSuffix = ".tmp";
inline constexpr std::string_view kTempNameFallback = "datei";

// The name of this device when neither ZELM_DEVICE_NAME nor the host name
// gives one.
inline constexpr std::string_view kDefaultDeviceName = "Windows-PC";
// The program version the service reports in service.json.
inline constexpr std::string_view kProgramVersion = "0.1.0";

// ---- Log ------------------------------------------------------------------
inline constexpr std::string_view kLogService = "dienst";
inline constexpr std::string_view kLogTray = "tray";
inline constexpr std::string_view kLogSetup = "setup";
// zelm.log becomes zelm.log.1 before a write when it is larger than this.
inline constexpr std::uint64_t kLogRotateAboveBytes = 1'000'000;

// ---- Hosts file -----------------------------------------------------------
inline constexpr std::string_view kHostsOpenMarker = "# >>> zelm";
inline constexpr std::string_view kHostsOpenComment =
    " \u2013 automatisch von zelm verwaltet, nicht bearbeiten";
inline constexpr std::string_view kHostsCloseMarker = "# <<< zelm";
inline constexpr std::string_view kHostsIpv4Prefix = "0.0.0.0 ";
inline constexpr std::string_view kHostsIpv6Prefix = ":: ";
inline constexpr std::size_t kMaxHostsEntries = 5000;
static_assert(kHostsOpenMarker.size() + kHostsOpenComment.size() == 63,
              "the open marker line is 63 bytes");
static_assert(kHostsOpenMarker.size() == 10 && kHostsCloseMarker.size() == 10);

inline constexpr std::string_view kHostsUnreadable = "hosts nicht lesbar: {}";
inline constexpr std::string_view kHostsTooMany = "zu viele Eintr\u00e4ge ({})";
inline constexpr std::string_view kHostsUnwritable = "hosts nicht schreibbar: {} ({})";

// ---- Executable names -----------------------------------------------------
inline constexpr std::string_view kExeSuffix = ".exe";
inline constexpr std::size_t kMaxExeNameBytes = 120;
// Characters besides letters and digits a stem may hold.
inline constexpr std::string_view kExeStemExtraChars = " ._-+()&'";
// The desktop app's answer when it cannot block an entered name.
inline constexpr std::string_view kCannotBlockApp = "\u201e{}\u201c kann zelm nicht sperren.";

// ---- Service ----------------------------------------------------------------
// The service's name with the service manager.
inline constexpr std::string_view kServiceName = "zelm";
// Overrides the hosts file the service manages, honoured only together with
// ZELM_DATA_DIR (a development run on a data folder of its own).
inline constexpr std::string_view kHostsFileEnv = "ZELM_HOSTS_FILE";
// The argument the tray app gets when the service starts it.
inline constexpr std::string_view kAutostartArg = "--autostart";

inline constexpr std::string_view kLogCoreUnreadable = "Kern nicht lesbar: {}";
inline constexpr std::string_view kLogServiceStarted = "Dienst gestartet (zelm {})";
inline constexpr std::string_view kLogBypassWhileOff =
    "Dienst war w\u00e4hrend einer Sperre aus: als Umgehung gemeldet";
inline constexpr std::string_view kLogHostsApplied = "hosts: {} Eintr\u00e4ge";
inline constexpr std::string_view kLogKilled = "beendet: {}";
inline constexpr std::string_view kKilledSeparator = ", ";
inline constexpr std::string_view kLogTrayRelaunched = "Tray-App neu gestartet";
inline constexpr std::string_view kLogTrayNotStartable = "Tray-App nicht startbar: {}";
inline constexpr std::string_view kLogServiceStopped = "Dienst gestoppt";
inline constexpr std::string_view kLogServiceShutdown = "Dienst beendet (Herunterfahren)";
inline constexpr std::string_view kLogServiceError = "Fehler: {}";
inline constexpr std::string_view kLogStatusUnwritable = "Status nicht schreibbar: {}";
// The service-control layer's text for a failed system call.
inline constexpr std::string_view kServiceControlFailed = "IO error in winapi call";
inline constexpr std::string_view kNobodyLoggedOn = "niemand angemeldet";
inline constexpr std::string_view kNoUserToken = "kein Nutzer-Token ({})";

// A line "Kern nicht lesbar" every this many rounds while the engine
// cannot be opened.
inline constexpr std::uint64_t kCoreUnreadableLogEvery = 30;
// The hosts file is applied again every this many rounds.
inline constexpr std::uint64_t kHostsReapplyEvery = 15;
// A service that was off for longer than this during a block reports a bypass.
inline constexpr std::int64_t kServiceOffBypassSeconds = 60;
// The tray app counts as alive while its heartbeat lies from this many
// seconds before now to kTrayAliveAheadSeconds after now.
inline constexpr std::int64_t kTrayAliveBehindSeconds = 15;
inline constexpr std::int64_t kTrayAliveAheadSeconds = 5;
// At most one start attempt of the tray app in more than this many seconds.
inline constexpr std::int64_t kTrayRelaunchGapSeconds = 30;
// The service reads service.json and tray.json only up to this size (a
// record is a few hundred bytes); a larger file reads as no record.
inline constexpr std::size_t kStatusFileMaxBytes = 64 * 1024;
// The wait hint of every status report.
inline constexpr std::uint32_t kServiceWaitHintMs = 3000;
// How long one round may wait for the store lock, counted from its start.
inline constexpr std::chrono::milliseconds kServiceRoundLockWait{500};

// ---- Installation -----------------------------------------------------------
inline constexpr std::string_view kInstallFolderName = "zelm";
inline constexpr std::string_view kProgramStem = "zelm";
inline constexpr std::string_view kServiceDisplayName = "zelm Sperrdienst";
inline constexpr std::string_view kServiceDescription =
    "Sperrt Websites und beendet gesperrte Programme, solange ein zelm-Profil aktiv ist "
    "(hosts-Datei).";
inline constexpr std::string_view kServiceArg = "--service";
inline constexpr std::string_view kInstallArg = "--install";
inline constexpr std::string_view kUninstallArg = "--uninstall";
inline constexpr std::string_view kWelcomeArg = "--welcome";
// Recovery: three restarts after 5 s each, the count reset after a day.
inline constexpr std::uint32_t kRecoveryResetSeconds = 86400;
inline constexpr std::uint32_t kRecoveryRestarts = 3;
inline constexpr std::uint32_t kRecoveryDelayMs = 5000;

inline constexpr std::string_view kFirewallRuleName = "zelm (LAN-Sync)";
inline constexpr std::string_view kFirewallNameArg = "name={}";
inline constexpr std::string_view kFirewallProgramArg = "program={}";
inline constexpr std::string_view kRunKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kUninstallKey =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\zelm";
inline constexpr std::string_view kRunValueName = "zelm";
inline constexpr std::string_view kUsersGroupSid = "*S-1-5-32-545";
inline constexpr std::string_view kIcaclsGrant = "{}:(OI)(CI)M";
inline constexpr std::string_view kPublisher = "quorvel";
inline constexpr std::string_view kDisplayName = "zelm";
// The delayed removal of the install folder (cmd /C).
inline constexpr std::string_view kDelayedRemoval = "ping -n 3 127.0.0.1 >nul & rmdir /S /Q \"{}\"";

inline constexpr std::string_view kLogInstalling = "Installiere zelm {} nach {}";
inline constexpr std::string_view kLogCopyRetry = "Kopieren wiederholen: {}";
inline constexpr std::string_view kLogInstalled = "Installation fertig";
inline constexpr std::string_view kLogRemoving = "Entferne zelm";

inline constexpr std::string_view kFolderFailed = "{}: {}";
// A data folder that another user owns (it may have been prepared before
// the installation) is not taken over.
inline constexpr std::string_view kDataFolderForeign = "{}: Ordner geh\u00f6rt einem anderen Nutzer";
inline constexpr std::string_view kExeNotCopyable = "zelm.exe nicht kopierbar: {}";
inline constexpr std::string_view kServiceManagerFailed = "Dienstverwaltung: {}";
inline constexpr std::string_view kServiceChangeFailed = "Dienst \u00e4ndern: {}";
inline constexpr std::string_view kServiceCreateFailed = "Dienst anlegen: {}";
inline constexpr std::string_view kServiceStartFailed = "Dienst starten: {}";
inline constexpr std::string_view kCommandNotStarted = "{}: {}";
inline constexpr std::string_view kCommandFailed = "{} {}: {}";
inline constexpr std::string_view kElevationRefused = "Adminrechte abgelehnt ({})";
// The elevated program ran, but how it ended cannot be told.
inline constexpr std::string_view kElevationOutcomeUnknown =
    "Ausgang mit Adminrechten unbekannt ({})";
inline constexpr std::string_view kNoProcessHandle = "kein Prozess";

// Copy retries: for 10 s after the first attempt, 500 ms apart.
inline constexpr std::chrono::milliseconds kCopyRetryFor{10'000};
inline constexpr std::chrono::milliseconds kCopyRetryGap{500};
// The stop of the service is awaited for 10 s, its state asked every 250 ms.
inline constexpr std::chrono::milliseconds kServiceStopWait{10'000};
inline constexpr std::chrono::milliseconds kServiceStopPoll{250};
// The pause after other copies were ended.
inline constexpr std::chrono::milliseconds kOtherInstancesPause{300};
// ---- Agent handle -----------------------------------------------------------
// ZELM_DRY_RUN exactly "1": the tray app ends no programs.
inline constexpr std::string_view kDryRunEnv = "ZELM_DRY_RUN";
inline constexpr std::string_view kDryRunOn = "1";

// The start-up failure when the data folders cannot be made: the folder, the
// system's error text.
inline constexpr std::string_view kDataDirUnwritable = "Ablage {} nicht beschreibbar: {}";
inline constexpr std::string_view kProfileNotFound = "Profil nicht gefunden.";

// The German sentences of the engine's errors; {} is the engine's detail.
inline constexpr std::string_view kErrNoAccount = "zelm ist auf diesem PC noch nicht gekoppelt.";
inline constexpr std::string_view kErrNotFound = "Nicht gefunden.";
inline constexpr std::string_view kErrInvalid = "Ung\u00fcltige Eingabe: {}";
inline constexpr std::string_view kErrNotReady = "Die Wartezeit ist noch nicht abgelaufen.";
inline constexpr std::string_view kErrLocked =
    "Das Profil ist gerade aktiv. Bis es endet, kannst du nur strenger werden, also Apps oder "
    "Websites hinzuf\u00fcgen.";
inline constexpr std::string_view kErrPauseNotAllowed =
    "F\u00fcr dieses Profil ist gerade keine Notfall-Pause m\u00f6glich.";
inline constexpr std::string_view kErrTicketExpired = "Die Anfrage ist abgelaufen. Starte sie neu.";
inline constexpr std::string_view kErrClockTampered =
    "Die Uhrzeit wurde verstellt. Die Anfrage wurde verworfen.";
inline constexpr std::string_view kErrStorage = "Speicherfehler: {}";
inline constexpr std::string_view kErrCrypto = "Kryptografie-Fehler: {}";
inline constexpr std::string_view kErrNotGenuine = "Das ist kein zelm murv.";

// After a failed pairing because the code did not match.
inline constexpr std::string_view kNoticePairingCode =
    "Der Code passt nicht. Zeig auf dem PC einen neuen QR-Code an.";
// The paired name of a device the account overview does not list.
inline constexpr std::string_view kUnknownDeviceName = "Ger\u00e4t";
// The log line of a session outcome: this prefix and the outcome's log form.
inline constexpr std::string_view kLogLanPrefix = "LAN ";

// A marker whose boot time differs from this boot's by more than this many
// seconds is from an earlier start of the system.
inline constexpr std::int64_t kMarkerBootToleranceSeconds = 120;
// A notice is shown for this long on the monotonic clock (exactly this long
// still counts as shown).
inline constexpr std::uint64_t kNoticeShownMs = 6000;

// ---- Secrets --------------------------------------------------------------
inline constexpr std::string_view kSecretFileSuffix = ".bin";
// A protected secret is a few hundred bytes; a larger file reads as none.
inline constexpr std::size_t kSecretFileMaxBytes = 64 * 1024;
inline constexpr std::string_view kLogSecretUnreadable = "Geheimnis nicht lesbar: {}";

// ---- Data folder guards ---------------------------------------------------
// How many last path elements are never links (platform/file.h): a file of
// the data folder itself, and one in "secrets" with its folder.
inline constexpr std::size_t kUnlinkedInData = 1;
inline constexpr std::size_t kUnlinkedInSecrets = 2;
// The data folder itself, where the installer creates it (the folders
// above it are the system's).
inline constexpr std::size_t kUnlinkedDataFolder = 1;


// ---- LAN service and discovery -------------------------------------------
// The TCP port of the LAN server; unset or not a number from 0 to 65535
// (an optional leading "+" allowed) gives 0, any free port.
inline constexpr std::string_view kLanPortEnv = "ZELM_LAN_PORT";
inline constexpr std::string_view kMdnsServiceType = "_zelm._tcp";
inline constexpr std::string_view kMdnsInstancePrefix = "zelm-";
inline constexpr std::size_t kMdnsInstanceIdChars = 8;
inline constexpr std::string_view kMdnsLocalSuffix = ".local";
inline constexpr std::string_view kTxtDevice = "d";
inline constexpr std::string_view kTxtAccount = "a";
inline constexpr std::string_view kTxtOffer = "p";
inline constexpr std::string_view kTxtOfferOpen = "1";
// peers.json's last_error of a device that service discovery does not see.
inline constexpr std::string_view kPeerNotFound = "nicht im Netzwerk gefunden";
// The last connect error before any address was tried.
inline constexpr std::string_view kNoAddress = "keine Adresse";
// Details of outcomes the service makes itself.
inline constexpr std::string_view kDetailNotFound = "not found";
inline constexpr std::string_view kDetailConnect = "connect";
inline constexpr std::string_view kDetailTooManySessions = "too many sessions";
inline constexpr std::string_view kDetailSessionTimeLimit = "session time limit";
inline constexpr std::string_view kDetailHandshakeTimeLimit = "handshake time limit";
inline constexpr std::string_view kDetailDisplaced = "displaced by a newer connection";

// Timings and bounds of the LAN service, in milliseconds where not said.
inline constexpr std::uint32_t kLanBindRetryMs = 3000;
inline constexpr std::uint32_t kLanAcceptPauseMs = 100;
inline constexpr std::uint32_t kLanSocketTimeoutMs = 8000;
inline constexpr std::uint32_t kLanConnectTimeoutMs = 3000;
inline constexpr std::uint32_t kLanRetryTimerMinMs = 100;
inline constexpr std::uint32_t kLanDebounceMs = 150;
inline constexpr std::size_t kLanReadBuffer = 65536;
// Inbound sessions served at once, and at most so many of them from one
// address. A connection beyond either bound displaces the oldest session
// (of that address, or of all) still in its handshake; with none to
// displace it is closed at once.
inline constexpr std::size_t kLanMaxInboundSessions = 16;
inline constexpr std::size_t kLanMaxInboundPerAddress = 4;
// How long the server waits for a displaced session to leave its slot.
inline constexpr std::uint32_t kLanDisplaceWaitMs = 1000;
// How often an inbound session in its handshake looks whether it was
// displaced.
inline constexpr std::uint32_t kLanHandshakePollMs = 100;
// A session, inbound or outbound, is closed when it has not finished by then,
// and when it has not passed its handshake (the responder accepted `auth` or
// `pair`, the initiator the responder's hello) by the shorter handshake limit.
inline constexpr std::uint32_t kLanSessionLimitMs = 60000;
inline constexpr std::uint32_t kLanHandshakeLimitMs = 10000;
// After a session thread could not be started, a retry timer tries again
// this much later.
inline constexpr std::uint32_t kLanSpawnRetryMs = 1000;
// Back-off: from the third out-of-sync session on, 2^(n-2) s, at most 60 s.
inline constexpr std::uint32_t kLanBackoffFromCount = 3;
inline constexpr std::uint32_t kLanBackoffMaxSeconds = 60;

}  // namespace zelm::agent
