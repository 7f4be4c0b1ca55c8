// The desktop app's texts for installation and removal, and the exit codes
// of those paths.
#pragma once

#include <string_view>

namespace zelm::app {

inline constexpr std::string_view kInstallFailed = "zelm konnte nicht eingerichtet werden.\n\n{}";

inline constexpr std::string_view kInstallQuestion =
    "zelm installieren?\n\nzelm kommt nach \u201eC:\\Program Files\\zelm\u201c und startet mit "
    "Windows. F\u00fcr die Website-Sperre richtet zelm einen Hintergrunddienst ein. Windows fragt "
    "daf\u00fcr einmal nach Administratorrechten.";
inline constexpr std::string_view kUpdateQuestion = "zelm auf Version {} aktualisieren?";
inline constexpr std::string_view kInstallNeedsAdmin =
    "zelm braucht f\u00fcr die Einrichtung Administratorrechte.\n\n{}";
inline constexpr std::string_view kInstallerFailedCode = "Die Einrichtung ist fehlgeschlagen (Code {}).";
inline constexpr std::string_view kInstalledButNotStarting =
    "zelm ist eingerichtet, startet aber nicht: {}";
inline constexpr std::string_view kNotStarting = "zelm startet nicht: {}";

inline constexpr std::string_view kUninstallQuestion =
    "zelm entfernen?\n\nDer Hintergrunddienst, die Website-Sperre und die Kopplung mit deinen "
    "Ger\u00e4ten werden gel\u00f6scht.";
inline constexpr std::string_view kUninstallNeedsAdmin =
    "Zum Entfernen braucht zelm Administratorrechte.\n\n{}";
inline constexpr std::string_view kUninstallDuringBlock =
    "W\u00e4hrend eine Sperre l\u00e4uft, l\u00e4sst sich zelm nicht entfernen. Scanne deinen murv "
    "oder nutze die Notfall-Entsperrung.";
inline constexpr std::string_view kUninstalled = "zelm wurde entfernt.";

// The probe file of the removal's block check, in the temporary folder.
inline constexpr std::string_view kHostsProbeFile = "zelm-hosts-probe";

// A fatal error of the tray app ends the process with this code.
inline constexpr int kFatalExitCode = 101;

// The tray's tooltip lines and the tray loop's notices and log lines.
inline constexpr std::string_view kTrayErrorPrefix = "Fehler: ";
inline constexpr std::string_view kTrayNotPaired = "Noch nicht gekoppelt";
inline constexpr std::string_view kTrayLockedScreen = "Gesperrt \u00B7 Ganzer Bildschirm";
inline constexpr std::string_view kTrayLockedApps = "Gesperrt \u00B7 Apps und Websites";
inline constexpr std::string_view kTrayFree = "Alles frei";
inline constexpr std::string_view kKilledSuffix = " ist gerade gesperrt";
// Once per whole-screen block when not one lock window could be opened:
// the shell's error, or kNoMonitorListed.
inline constexpr std::string_view kLockWindowsFailedLog =
    "Sperrfenster nicht zu \u00F6ffnen, die Sperre zeigt keinen Sperrbildschirm: {}";
inline constexpr std::string_view kNoMonitorListed = "kein Bildschirm gemeldet";
inline constexpr std::string_view kServiceBypassLog =
    "Dienst l\u00E4uft nicht w\u00E4hrend einer Sperre: als Umgehung gemeldet";
// {} the combination ("Alt+Tab"), logged once per lock.
inline constexpr std::string_view kKeyRefusedLog =
    "Tastenkombination {} nicht gesperrt: ein anderes Programm h\u00E4lt sie";

}  // namespace zelm::app
