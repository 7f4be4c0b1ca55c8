// docs_check TYPE FILE: reads FILE as the named record type and prints one
// line: "ok " and the compact form the system would write, or "error " and
// the reader's full error text. Exit status 0 for ok, 1 for error, 2 when
// the arguments or the file are unusable.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/docs/check.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::string types;
    for (auto t : zelm::docs::checkable_types()) {
      types += ' ';
      types += t;
    }
    std::fprintf(stderr, "usage: docs_check TYPE FILE\ntypes:%s\n", types.c_str());
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "docs_check: cannot read %s\n", argv[2]);
    return 2;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto line = zelm::docs::check_document(argv[1], bytes);
  if (!line) {
    std::fprintf(stderr, "docs_check: unknown type %s\n", argv[1]);
    return 2;
  }
  line->push_back('\n');
  std::fwrite(line->data(), 1, line->size(), stdout);
  return line->rfind("ok ", 0) == 0 ? 0 : 1;
}
