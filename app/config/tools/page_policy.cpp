// page_policy: prints what the shell serves with the pages, for the
// browser tests of the page: the content security policy sent with every
// page of the compiled-in table (first line) and the name of the global
// bridge object (second line).
#include <iostream>

#include "app/config/app_config.h"

int main() {
  auto ctx = zelm::app::build_app_context(zelm::app::compiled_page_table());
  if (!ctx) {
    std::cerr << "page_policy: " << ctx.error() << "\n";
    return 1;
  }
  std::cout << ctx->served_csp() << "\n" << zelm::app::kBridgeGlobal << "\n";
  return 0;
}
