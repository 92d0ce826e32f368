#include "signing/secret_policy.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace service {

namespace {

// Keep in step with the samples and docs: a test reads every secret they show and looks it up here.
constexpr std::array<std::string_view, 5> kPlaceholders = {
    "change-me-16chars",          // the body-signing secret of earlier samples and docs
    "example-secret-do-not-use",  // the body-signing worked example of docs/api.md and docs/openapi.yaml
    "shop-1-secret-0123456789",   // the keyed worked example of docs/api.md
    "whsec-example-do-not-use",   // the webhook signature's worked example of docs/api.md
    "...",                        // the elided secrets of the docs' snippets
};

// The next code point of UTF-8 text at `at`, advancing it; a byte that starts no valid sequence is
// returned alone (it is no space and no control of the ranges below beyond its own value).
char32_t nextCodePoint(std::string_view text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || at + length > text.size()) {
    ++at;
    return lead;
  }
  char32_t cp = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return lead;
    }
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  return cp;
}

// White space and the invisible characters that show as nothing where an operator looks.
bool isBlank(char32_t cp) {
  // clang-format off: the code points as a table, a line per group
  switch (cp) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200D;  // the typographic spaces and zero-width characters
  }
  // clang-format on
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::span<const std::string_view> placeholderSecrets() { return kPlaceholders; }

bool isPlaceholderSecret(std::string_view secret) {
  return std::find(kPlaceholders.begin(), kPlaceholders.end(), secret) != kPlaceholders.end();
}

std::optional<std::string_view> unusableSecret(std::string_view secret) {
  if (secret.empty()) return "is empty";
  bool blank = true, control = false;
  for (size_t at = 0; at < secret.size();) {
    const char32_t cp = nextCodePoint(secret, at);
    blank = blank && isBlank(cp);
    control = control || isControl(cp);
  }
  if (blank) return "is only blanks";
  if (control) return "holds a control character";
  if (isPlaceholderSecret(secret)) return "is a placeholder from the samples or docs";
  return std::nullopt;
}

common::Result<std::string> readSecretFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::fail("open " + path + ": " + std::strerror(errno));
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return common::fail("read " + path + ": " + std::strerror(errno));
  std::string secret = buf.str();
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  return secret;
}

common::Result<std::optional<std::string>> checkSecretFileMode(std::string_view setting, const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return common::fail(std::string(setting) + ": " + path + ": " + std::strerror(errno));
  const std::string named = std::string(setting) + ": " + path;
  if (st.st_mode & S_IWOTH)
    return common::fail(named + " is writable by other users: refusing to start (chmod o-w, and replace the secret)");
  if (st.st_mode & S_IROTH)
    return std::optional<std::string>(
        named + " is readable by other users: anyone on this machine may read the secret (chmod o-r)");
  return std::optional<std::string>();
}

common::Result<std::optional<std::string>> checkSignSecret(std::string_view source, std::string_view secret,
                                                           bool allowShort) {
  const std::string named(source);
  if (auto why = unusableSecret(secret)) {
    // A missing secret is told as missing; a known placeholder asks for a secret of the operator's own.
    if (*why == "is empty" || *why == "is only blanks")
      return common::fail(named + " " + std::string(*why) + ": refusing to start without a request-signing secret");
    return common::fail(named + " " + std::string(*why) + ": refusing to start; set a random secret of your own");
  }
  if (secret.size() >= kShortSecretBytes) return std::optional<std::string>();
  if (!allowShort)
    return common::fail(named +
                        " is shorter than 16 bytes: refusing to start (AllowShortSignSecret = true in "
                        "[httpserver] accepts it, with a warning)");
  return std::optional<std::string>(named + " is shorter than 16 bytes: anyone who can try signatures may guess it");
}

}  // namespace service
