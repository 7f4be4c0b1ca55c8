// How the texts of an edited profile are cleaned before they are stored.
//
// The desktop app hands save_profile what the user typed. Before anything
// touches the store, the texts are checked and brought into their stored
// form: names and ids trimmed of Unicode white space, names counted in
// Unicode scalar values, program and device lists trimmed and freed of
// empty entries and repeats, domains lower-cased with the full Unicode
// lower-case mapping and cut down to what is left of a pasted address.
// These functions only look at the texts; they need no documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zelm::engine {

inline constexpr std::size_t kMaxProfileNameChars = 100;  // scalar values
inline constexpr std::uint32_t kMinDurationMin = 1;
inline constexpr std::uint32_t kMaxDurationMin = 10080;  // seven days
inline constexpr std::size_t kMaxProfileIdBytes = 64;
inline constexpr std::string_view kDefaultProfileIcon = "lock";
inline constexpr std::string_view kDefaultProfileColor = "#4F46E5";

// The messages of the Invalid errors of a profile edit.
inline constexpr std::string_view kNameEmptyText = "name must not be empty";
inline constexpr std::string_view kNameTooLongText = "name too long (max 100)";
inline constexpr std::string_view kDurationRangeText = "max_duration_min must be 1..={} or null";
inline constexpr std::string_view kStrictUnlimitedText =
    "unlimited max duration is not allowed for strictness Strict";
inline constexpr std::string_view kIdTooLongText = "id too long";
inline constexpr std::string_view kUnknownDeviceText = "unknown device id {}";
// "{field} is not valid UTF-8": a text the documents could not be read back with.
inline constexpr std::string_view kNotUtf8Text = "{} is not valid UTF-8";

// The address prefixes a pasted domain loses, in this order, each once.
inline constexpr std::string_view kHttpsPrefix = "https://";
inline constexpr std::string_view kHttpPrefix = "http://";

// The trimmed name, or the message why it cannot be a profile's name.
Result<std::string, std::string> clean_profile_name(std::string_view name);

// The message why a maximum duration is refused, if it is.
std::optional<std::string> check_max_duration(std::optional<std::uint32_t> max_duration_min,
                                              bool strict);

// The trimmed id (empty: the profile is new), or the message why it is refused.
Result<std::string, std::string> clean_profile_id(std::string_view id);

// The trimmed text, or `fallback` when nothing is left.
std::string trimmed_or(std::string_view text, std::string_view fallback);

// Each entry trimmed; empty entries and entries equal (byte for byte) to an
// earlier kept one dropped; order kept. No case folding.
std::vector<std::string> clean_entries(const std::vector<std::string>& entries);

// One entry in its stored domain form, or "" when nothing is left: trimmed,
// lower-cased, one "https://" and then one "http://" removed from the front,
// cut at the first '/', '?' or '#', trailing periods removed. Ports, user
// names, "www." and "*." stay: whether the result is a usable host name is
// is_valid_domain's question, asked when the hosts are built.
std::string normalize_domain(std::string_view entry);

// normalize_domain of each entry, empty results and repeats dropped, order kept.
std::vector<std::string> normalize_domains(const std::vector<std::string>& entries);

}  // namespace zelm::engine
