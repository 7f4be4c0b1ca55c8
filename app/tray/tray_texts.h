// The tray's fixed texts: menu ids and texts, the icon's id and tooltip.
#pragma once

#include <string_view>

namespace zelm::app {

inline constexpr std::string_view kTrayId = "zelm";
inline constexpr std::string_view kTrayTooltipAtStart = "zelm";
// "zelm – {text}".
inline constexpr std::string_view kTrayTooltipPrefix = "zelm \u2013 ";

inline constexpr std::string_view kItemStatus = "status";
inline constexpr std::string_view kItemOpen = "open";
inline constexpr std::string_view kItemPair = "pair";
inline constexpr std::string_view kItemEmergency = "emergency";
inline constexpr std::string_view kItemQuit = "quit";

inline constexpr std::string_view kItemStatusText = "zelm";
inline constexpr std::string_view kItemOpenText = "zelm \u00f6ffnen";
inline constexpr std::string_view kItemPairText = "Ger\u00e4t koppeln \u2026";
inline constexpr std::string_view kItemEmergencyText = "Notfall-Entsperrung \u2026";
inline constexpr std::string_view kItemQuitText = "zelm beenden";

}  // namespace zelm::app
