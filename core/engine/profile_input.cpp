/*
 * Turns the texts of an edited profile into the form that gets stored, or into a message saying
 * why they are refused. Texts are trimmed before they are judged, so white space alone counts as
 * empty. The two list functions share one filter and differ only in how they clean an entry, so
 * repeats are found among the cleaned texts, not among the typed ones.
 */
#include "core/engine/profile_input.h"

#include <unordered_set>

#include <fmt/format.h>

#include "core/unicode/unicode.h"
#include "core/unicode/utf8.h"

namespace zelm::engine {
namespace {

bool strip_prefix(std::string& text, std::string_view prefix) {
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  text.erase(0, prefix.size());
  return true;
}

// The entries as `clean` makes them, without empty results and without
// repeats of an earlier kept text, in their order.
template <class Clean>
std::vector<std::string> kept_once(const std::vector<std::string>& entries, Clean clean) {
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  for (const auto& entry : entries) {
    std::string text = clean(entry);
    // The empty check comes first, so an empty text never enters `taken`. With trimming, {" a",
    // "", "a"} gives {"a"}.
    if (text.empty() || !taken.insert(text).second) continue;
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

Result<std::string, std::string> clean_profile_name(std::string_view name) {
  const std::string_view trimmed = unicode::trim(name);
  if (trimmed.empty()) return Err(std::string(kNameEmptyText));
  // Counted in scalar values, not bytes: 100 two-byte letters pass.
  if (unicode::scalar_count(trimmed) > kMaxProfileNameChars) {
    return Err(std::string(kNameTooLongText));
  }
  return std::string(trimmed);
}

std::optional<std::string> check_max_duration(std::optional<std::uint32_t> max_duration_min,
                                              bool strict) {
  if (max_duration_min) {
    if (*max_duration_min < kMinDurationMin || *max_duration_min > kMaxDurationMin) {
      return fmt::format(fmt::runtime(kDurationRangeText), kMaxDurationMin);
    }
    return std::nullopt;
  }
  if (strict) return std::string(kStrictUnlimitedText);
  return std::nullopt;
}

Result<std::string, std::string> clean_profile_id(std::string_view id) {
  const std::string_view trimmed = unicode::trim(id);
  if (trimmed.size() > kMaxProfileIdBytes) return Err(std::string(kIdTooLongText));
  return std::string(trimmed);
}

std::string trimmed_or(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = unicode::trim(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

std::vector<std::string> clean_entries(const std::vector<std::string>& entries) {
  return kept_once(entries, [](const std::string& e) { return std::string(unicode::trim(e)); });
}

std::string normalize_domain(std::string_view entry) {
  std::string text = unicode::to_lower(unicode::trim(entry));
  strip_prefix(text, kHttpsPrefix);
  strip_prefix(text, kHttpPrefix);
  const std::size_t cut = text.find_first_of("/?#");
  // Must precede the loop on periods: in "a.b./x" the period is last only once "/x" is gone.
  if (cut != std::string::npos) text.resize(cut);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::vector<std::string> normalize_domains(const std::vector<std::string>& entries) {
  return kept_once(entries, [](const std::string& e) { return normalize_domain(e); });
}

}  // namespace zelm::engine
