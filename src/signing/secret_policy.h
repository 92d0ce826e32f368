// What a secret must be before the gateway serves with it: the request-signing secret of
// [httpserver], the [auth] key secrets, and the files that hold secrets (those, the TLS key).
// Every refusal names the setting and never shows the value.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace service {

inline constexpr size_t kShortSecretBytes = 16;

// The secrets that the shipped samples and the docs show (and those older samples shipped). Anyone
// who has read them can sign with them, so none of them ever serves.
std::span<const std::string_view> placeholderSecrets();
bool isPlaceholderSecret(std::string_view secret);

// Why a secret cannot be used whatever else is configured, or nothing: "is empty", "is only
// blanks" (any mix of white space, non-breaking and other Unicode spaces included), "holds a
// control character" (NUL, a line break inside it, C1 controls), "is a placeholder from the
// samples or docs".
std::optional<std::string_view> unusableSecret(std::string_view secret);

// A secret file's content without its trailing line breaks, as the client reads its
// --secret-file, so that one file serves both ends. Errors: "open <path>: <reason>".
common::Result<std::string> readSecretFile(const std::string& path);

// A file that holds a secret, checked by its permission bits: writable by others is the error
// ("<setting>: <path> is writable by other users: ..."), readable by others the warning returned.
common::Result<std::optional<std::string>> checkSecretFileMode(std::string_view setting, const std::string& path);

// The request-signing secret as [httpserver] gives it. `source` names where it came from
// ("SignSecret in [httpserver]" or "SignSecretFile in [httpserver]"). Refused when unusable, or
// shorter than kShortSecretBytes without `allowShort`; a short one allowed is the warning returned.
common::Result<std::optional<std::string>> checkSignSecret(std::string_view source, std::string_view secret,
                                                           bool allowShort);

}  // namespace service
