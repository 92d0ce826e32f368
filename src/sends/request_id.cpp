/*
 * Admits an id of 1 to 64 bytes from a fixed ASCII set; the first byte outside it refuses the id.
 */
#include "sends/request_id.h"

namespace sends {

bool validRequestId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace sends
