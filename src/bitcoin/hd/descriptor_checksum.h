// The checksum of an output descriptor (the eight characters after "#" in "addr(…)#checksum"),
// which the daemon requires on every descriptor it imports. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace hd {

// The eight-character checksum of `descriptor`, the descriptor's text without any "#…" part:
// a BCH code over the positions of its characters in the descriptor character set, written in
// the Bech32 alphabet. Fails for a character outside that set and for a text that already holds
// a "#" (a checksum would then be computed over a checksum). Error texts name the position of
// the offending character, never the text.
common::Result<std::string> descriptorChecksum(std::string_view descriptor);

// `descriptor` + "#" + its checksum; fails as descriptorChecksum.
common::Result<std::string> withDescriptorChecksum(std::string_view descriptor);

}  // namespace hd
