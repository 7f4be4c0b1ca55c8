#include "app/commands/qr_svg.h"

#include <exception>
#include <vector>

#include <qrcodegen/qrcodegen.hpp>

#include "app/commands/command_texts.h"

namespace zelm::app::commands {

int qr_module_pixels(int modules) {
  const int side = modules + 2 * kQrQuietModules;
  return (kQrMinImagePixels + side - 1) / side;
}

std::string qr_svg_document(int modules, const std::function<bool(int row, int column)>& dark) {
  const int u = qr_module_pixels(modules);
  const std::string s = std::to_string((modules + 2 * kQrQuietModules) * u);
  const std::string us = std::to_string(u);
  std::string out;
  out.reserve(400 + static_cast<std::size_t>(modules) * modules * 12);
  out += R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
  out += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + s +
         R"(" height=")" + s + R"(" viewBox="0 0 )" + s + " " + s +
         R"(" shape-rendering="crispEdges">)";
  out += R"(<path d="M0 0h)" + s + "v" + s + R"(H0z" fill="#ffffff"/>)";
  out += R"(<path fill="#111827" d=")";
  for (int row = 0; row < modules; ++row) {
    for (int column = 0; column < modules; ++column) {
      if (!dark(row, column)) continue;
      out += 'M';
      out += std::to_string((column + kQrQuietModules) * u);
      out += ' ';
      out += std::to_string((row + kQrQuietModules) * u);
      out += 'h' + us + 'v' + us + "h-" + us + 'z';
    }
  }
  out += R"("/></svg>)";
  return out;
}

Result<std::string, std::string> qr_svg(std::string_view text) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  try {
    const std::string bytes(text);
    // A text with a NUL byte cannot go through the C-string splitter.
    std::vector<QrSegment> segments =
        bytes.find('\0') == std::string::npos
            ? QrSegment::makeSegments(bytes.c_str())
            : std::vector<QrSegment>{QrSegment::makeBytes(
                  std::vector<std::uint8_t>(bytes.begin(), bytes.end()))};
    // boostEcl off: the level stays M even where a version has room for more.
    const QrCode code = QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION,
                                               QrCode::MAX_VERSION, -1, false);
    return qr_svg_document(code.getSize(),
                           [&](int row, int column) { return code.getModule(column, row); });
  } catch (const qrcodegen::data_too_long&) {
    return Err(std::string(kDataTooLongText));
  } catch (const std::exception& e) {
    return Err(std::string(e.what()));
  }
}

}  // namespace zelm::app::commands
