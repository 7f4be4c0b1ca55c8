// The join link as a QR code in an SVG document.
//
// The code is level M exactly, in the smallest version (1 to 40) that holds
// the data, with the mask of the lowest penalty. The document is one line:
//   <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
//   <svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="S"
//        height="S" viewBox="0 0 S S" shape-rendering="crispEdges">
//   <path d="M0 0hSvSH0z" fill="#ffffff"/>
//   <path fill="#111827" d="M{x} {y}h{u}v{u}h-{u}z…"/></svg>
// with n modules per side, a quiet zone of 4 modules, u the smallest module
// size with (n + 8) × u ≥ 220, S = (n + 8) × u, and one subpath per dark
// module, row by row, at x = (column + 4) × u, y = (row + 4) × u.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zelm::app::commands {

inline constexpr int kQrQuietModules = 4;
inline constexpr int kQrMinImagePixels = 220;

// The module size in pixels for n modules per side.
int qr_module_pixels(int modules);

// The document of a symbol with `modules` per side; dark(row, column).
std::string qr_svg_document(int modules, const std::function<bool(int row, int column)>& dark);

// The QR code of the text's bytes as the document above, or "data too long"
// when no version holds it at level M.
Result<std::string, std::string> qr_svg(std::string_view text);

}  // namespace zelm::app::commands
