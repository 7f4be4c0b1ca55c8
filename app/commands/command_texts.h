// The texts of the page's native commands, used exactly: the English texts
// of a call that names no command or carries faulty arguments, and the
// German sentences of the commands' own refusals.
#pragma once

#include <string_view>

namespace zelm::app::commands {

// {name}: the command as sent.
inline constexpr std::string_view kNotFoundText = "Command {name} not found";
// {key}, {name}, {cause}.
inline constexpr std::string_view kInvalidArgsText = "invalid args `{key}` for command `{name}`: {cause}";
inline constexpr std::string_view kBytesPayloadCause =
    "command {name} expected a value for key {key} but the IPC call used a bytes payload";
inline constexpr std::string_view kMissingKeyCause = "command {name} missing required key {key}";

// Profile edits; {input} is the trimmed input, between „ and “.
inline constexpr std::string_view kCannotBlockAppText = "„{input}“ kann zelm nicht sperren.";
inline constexpr std::string_view kInvalidWebsiteText = "„{input}“ ist keine gültige Website.";
inline constexpr std::string_view kNeedsADeviceText = "Ein Profil braucht mindestens ein Gerät.";
inline constexpr std::string_view kProfileNotFoundText = "Profil nicht gefunden.";

// Emergency end: the sentence the user types, and its refusal.
inline constexpr std::string_view kUnlockSentenceText = "Ich beende {name} ohne murv";
inline constexpr std::string_view kWrongSentenceText = "Der Satz stimmt nicht.";
inline constexpr std::string_view kEndKind = "end";

// Removal while a block runs.
inline constexpr std::string_view kNoUninstallDuringBlockText =
    "Während eine Sperre läuft, lässt sich zelm nicht entfernen.";

// The QR generator's own text for a link that no version holds.
inline constexpr std::string_view kDataTooLongText = "data too long";

// The window the page's hide request acts on.
inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace zelm::app::commands
