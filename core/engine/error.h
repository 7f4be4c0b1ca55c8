// CoreError: the one error of every engine operation. Its text is what the
// engine's diagnostics print and what the LAN protocol sends as an error
// message; the desktop app shows German sentences for the same kinds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelm::engine {

// These texts also travel in the LAN protocol's error messages, so changing the wording changes
// what a peer receives.
inline constexpr std::string_view kNoAccountText = "no account";
inline constexpr std::string_view kNotFoundText = "not found";
// Each prefix ends in its own separator because text() appends the detail or the time directly:
// Invalid with detail "cannot remove this device" reads "invalid input: cannot remove this
// device".
inline constexpr std::string_view kInvalidPrefix = "invalid input: ";
inline constexpr std::string_view kNotReadyPrefix = "emergency unlock not ready before ";
inline constexpr std::string_view kLockedText = "profile is active and locked";
inline constexpr std::string_view kPauseNotAllowedText = "emergency pause not allowed";
inline constexpr std::string_view kTicketExpiredText = "emergency ticket expired";
inline constexpr std::string_view kClockTamperedText =
    "clock manipulation detected, emergency request voided";
inline constexpr std::string_view kStoragePrefix = "storage error: ";
inline constexpr std::string_view kCryptoPrefix = "crypto error: ";
inline constexpr std::string_view kNotGenuineText = "not a genuine zelm murv";

// An aggregate: the factories below fill it by position as kind, detail, ready_at, so reordering
// the fields breaks them. Build errors through the factories, which leave the fields a kind
// doesn't use empty or 0.
struct CoreError {
  // In this order.
  enum class Kind : std::uint8_t {
    NoAccount,
    NotFound,
    Invalid,          // detail: what is invalid
    NotReady,         // ready_at: when the unlock may be redeemed
    Locked,
    PauseNotAllowed,
    TicketExpired,
    ClockTampered,
    Storage,          // detail: the StorageError's text
    Crypto,           // detail: the CryptoError's text
    NotGenuine,
  };

  Kind kind = Kind::NotFound;
  std::string detail;
  // Set by not_ready() alone; text() prints it as a plain decimal number, not as a formatted time.
  std::int64_t ready_at = 0;

  static CoreError no_account() { return {Kind::NoAccount, {}, 0}; }
  static CoreError not_found() { return {Kind::NotFound, {}, 0}; }
  static CoreError invalid(std::string what) { return {Kind::Invalid, std::move(what), 0}; }
  static CoreError not_ready(std::int64_t at) { return {Kind::NotReady, {}, at}; }
  static CoreError locked() { return {Kind::Locked, {}, 0}; }
  static CoreError pause_not_allowed() { return {Kind::PauseNotAllowed, {}, 0}; }
  static CoreError ticket_expired() { return {Kind::TicketExpired, {}, 0}; }
  static CoreError clock_tampered() { return {Kind::ClockTampered, {}, 0}; }
  static CoreError storage(std::string text) { return {Kind::Storage, std::move(text), 0}; }
  static CoreError crypto(std::string text) { return {Kind::Crypto, std::move(text), 0}; }
  static CoreError not_genuine() { return {Kind::NotGenuine, {}, 0}; }

  // Builds a new string on each call, and only Invalid, Storage and Crypto include the detail. The
  // switch has no default label, so a compiler that warns about unhandled enumerators can point at
  // a kind added without a text.
  std::string text() const {
    switch (kind) {
      case Kind::NoAccount: return std::string(kNoAccountText);
      case Kind::NotFound: return std::string(kNotFoundText);
      case Kind::Invalid: return std::string(kInvalidPrefix) + detail;
      case Kind::NotReady: return std::string(kNotReadyPrefix) + std::to_string(ready_at);
      case Kind::Locked: return std::string(kLockedText);
      case Kind::PauseNotAllowed: return std::string(kPauseNotAllowedText);
      case Kind::TicketExpired: return std::string(kTicketExpiredText);
      case Kind::ClockTampered: return std::string(kClockTamperedText);
      case Kind::Storage: return std::string(kStoragePrefix) + detail;
      case Kind::Crypto: return std::string(kCryptoPrefix) + detail;
      case Kind::NotGenuine: return std::string(kNotGenuineText);
    }
    // Reached only when kind holds a value outside the enumerators; the text is then empty.
    return {};
  }

  // Compares detail and ready_at as well, so two Invalid errors with different details are
  // unequal. To test for a sort of error, compare kind.
  bool operator==(const CoreError&) const = default;
};

}  // namespace zelm::engine
