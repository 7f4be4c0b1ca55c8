/*
 * Reads a text as a record type chosen by name at run time and reports the outcome as one line. A
 * constant table pairs each name with an instance of one template function, which parses the bytes
 * and writes either the record's compact form or the error text. Both public functions walk this
 * table, so the list of names and the set of types that can be checked can't drift apart.
 */
#include "core/docs/check.h"

#include <array>

#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/local_doc.h"
#include "core/docs/peers_doc.h"
#include "core/docs/state_doc.h"
#include "core/docs/status_docs.h"
#include "core/json/record.h"

namespace zelm::docs {
namespace {

inline constexpr std::string_view kOk = "ok ";
inline constexpr std::string_view kError = "error ";

template <class T>
std::string check_as(std::string_view bytes) {
  auto r = json::parse<T>(bytes);
  std::string line(r ? kOk : kError);
  if (r) {
    // The text is written from the parsed record and not copied from the input, so the line shows
    // what survives reading: the spacing of the input, for one, is gone.
    json::append_compact(line, *r);
  } else {
    line += r.error().text();
  }
  return line;
}

struct Checker {
  std::string_view type;
  // A plain function pointer hides the record type, which lets checkers for different types share
  // one array and be built at compile time.
  std::string (*check)(std::string_view bytes);
};

// The order here is the order checkable_types returns. A new type needs a row and a form that
// json::parse and json::append_compact accept; the array size follows from the rows.
constexpr std::array kCheckers = {
    Checker{"ConfigDoc", &check_as<ConfigDoc>},
    Checker{"DeviceRec", &check_as<DeviceRec>},
    Checker{"ProfileRec", &check_as<ProfileRec>},
    Checker{"PerDevice", &check_as<PerDevice>},
    Checker{"MurvRec", &check_as<MurvRec>},
    Checker{"StateDoc", &check_as<StateDoc>},
    Checker{"ProfileState", &check_as<ProfileState>},
    Checker{"LocalDoc", &check_as<LocalDoc>},
    Checker{"EmergencyRec", &check_as<EmergencyRec>},
    Checker{"TicketRec", &check_as<TicketRec>},
    Checker{"ClockMark", &check_as<ClockMark>},
    Checker{"DraftRec", &check_as<DraftRec>},
    Checker{"EventsDoc", &check_as<EventsDoc>},
    Checker{"Event", &check_as<Event>},
    Checker{"PeersDoc", &check_as<PeersDoc>},
    Checker{"PeerRec", &check_as<PeerRec>},
    Checker{"ServiceStatus", &check_as<ServiceStatus>},
    Checker{"TrayStatus", &check_as<TrayStatus>},
    Checker{"Marker", &check_as<Marker>},
};

}  // namespace

std::vector<std::string_view> checkable_types() {
  std::vector<std::string_view> names;
  // The views point at string literals in the table, so they stay valid after the vector is gone.
  for (const Checker& c : kCheckers) names.push_back(c.type);
  return names;
}

std::optional<std::string> check_document(std::string_view type, std::string_view bytes) {
  for (const Checker& c : kCheckers) {
    // The name must match exactly, case included. The first match decides, and a text that doesn't
    // parse still returns a value, the "error" line.
    if (c.type == type) return c.check(bytes);
  }
  // Reserved for an unknown type name, so a caller can tell a wrong request from a bad document.
  return std::nullopt;
}

}  // namespace zelm::docs
