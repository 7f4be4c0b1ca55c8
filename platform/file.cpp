// Path helpers shared by both halves of the file layer.
#include "platform/file.h"

namespace zelm::os {

Path path_from_utf8(std::string_view utf8) {
  return Path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

}  // namespace zelm::os
