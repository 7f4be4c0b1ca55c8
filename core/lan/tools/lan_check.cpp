// lan_check TYPE FILE: reads FILE as the opened payload of a LAN message
// family (Plain, Msg) or as a pairing payload (PairPayload, PairOkPayload)
// and prints one line: "ok " and the compact form written back, or "error "
// and the reader's error text. Exit status 0 for ok, 1 for error, 2 when
// the arguments or the file are unusable. Arguments are UTF-8 on both
// systems, so FILE may be any path.
#include <cstdio>
#include <string>
#include <vector>

#include "core/lan/messages.h"
#include "platform/file.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = zelm::os::utf8_args(argc, argv);
  if (args.size() != 3) {
    std::string types;
    for (auto t : zelm::lan::checkable_message_types()) {
      types += ' ';
      types += t;
    }
    std::fprintf(stderr, "usage: lan_check TYPE FILE\ntypes:%s\n", types.c_str());
    return 2;
  }
  auto bytes = zelm::os::read_file(zelm::os::path_from_utf8(args[2]));
  if (!bytes || !*bytes) {
    const std::string why = bytes ? "not found" : bytes.error().text();
    std::fprintf(stderr, "lan_check: cannot read %s: %s\n", args[2].c_str(), why.c_str());
    return 2;
  }
  auto line = zelm::lan::check_message(args[1], **bytes);
  if (!line) {
    std::fprintf(stderr, "lan_check: unknown type %s\n", args[1].c_str());
    return 2;
  }
  line->push_back('\n');
  std::fwrite(line->data(), 1, line->size(), stdout);
  return line->rfind("ok ", 0) == 0 ? 0 : 1;
}
