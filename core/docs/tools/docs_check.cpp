// docs_check TYPE FILE: reads FILE as the named record type and prints one
// line: "ok " and the compact form the system would write, or "error " and
// the reader's full error text. Exit status 0 for ok, 1 for error, 2 when
// the arguments or the file are unusable. Arguments are UTF-8 on both
// systems, so FILE may be any path.
#include <cstdio>
#include <string>
#include <vector>

#include "core/docs/check.h"
#include "platform/file.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = zelm::os::utf8_args(argc, argv);
  if (args.size() != 3) {
    std::string types;
    for (auto t : zelm::docs::checkable_types()) {
      types += ' ';
      types += t;
    }
    std::fprintf(stderr, "usage: docs_check TYPE FILE\ntypes:%s\n", types.c_str());
    return 2;
  }
  auto bytes = zelm::os::read_file(zelm::os::path_from_utf8(args[2]));
  if (!bytes || !*bytes) {
    const std::string why = bytes ? "not found" : bytes.error().text();
    std::fprintf(stderr, "docs_check: cannot read %s: %s\n", args[2].c_str(), why.c_str());
    return 2;
  }
  auto line = zelm::docs::check_document(args[1], **bytes);
  if (!line) {
    std::fprintf(stderr, "docs_check: unknown type %s\n", args[1].c_str());
    return 2;
  }
  line->push_back('\n');
  std::fwrite(line->data(), 1, line->size(), stdout);
  return line->rfind("ok ", 0) == 0 ? 0 : 1;
}
