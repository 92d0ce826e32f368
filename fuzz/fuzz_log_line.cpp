// The log line's escaping: whatever bytes a line carries, what is written is one line (its one
// line feed last, no other control byte) of valid UTF-8 with nothing a reader takes for a break,
// and a line with nothing to escape is written as it came. UTF-8 is checked here by working out
// each code point, apart from the escaper's own reading by byte ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/format.h"

namespace {

// The length of the valid UTF-8 character at s[i] and its code point, or 0.
size_t decode(std::string_view s, size_t i, uint32_t& code) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  const size_t n = lead < 0x80             ? 1
                   : (lead & 0xE0) == 0xC0 ? 2
                   : (lead & 0xF0) == 0xE0 ? 3
                   : (lead & 0xF8) == 0xF0 ? 4
                                           : 0;
  if (n == 0 || i + n > s.size()) return 0;
  code = n == 1 ? lead : lead & (0x7Fu >> n);
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

bool plainCharacter(uint32_t code) {
  return code >= 0x20 && code != 0x7F && !(code >= 0x80 && code <= 0x9F) && code != 0x2028 && code != 0x2029;
}

// Whether every character of `s` is valid UTF-8 and plain.
bool plain(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t code = 0;
    const size_t n = decode(s, i, code);
    if (n == 0 || !plainCharacter(code)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string scratch;
  const std::string_view out = common::escapedLine(line, scratch);
  if (out.empty() || out.back() != '\n') std::abort();
  const std::string_view text = out.substr(0, out.size() - 1);
  if (!plain(text)) std::abort();
  std::string_view content = line;
  if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  if (plain(content) && text != content) std::abort();  // nothing to escape: written as it came
  if (text.size() < content.size()) std::abort();       // an escape replaces, never drops
  return 0;
}
