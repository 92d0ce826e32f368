/*
 * Judges a request's SHA-1 signature and hides secret values in text. checkPermission turns the
 * result of checkSignature, which recomputes the digits, into a front-end code. The masking is
 * separate: maskValues replaces the given spans and sends the gaps through the raw scan that
 * maskMember applies to a whole text.
 */
#include "signing/signature.h"

#include <openssl/crypto.h>

#include "signing/request_signature.h"

namespace service {

std::string localSignature(std::string_view path, std::string_view timestamp, std::string_view secret) {
  return common::requestSignature(path, timestamp, secret);
}

bool checkSignature(std::string_view path, std::string_view timestamp, std::string_view signature,
                    std::string_view secret) {
  std::string local = localSignature(path, timestamp, secret);
  // The length is not secret (always 40); the digits are compared without an early exit.
  if (signature.size() != local.size()) return false;
  // Reads local.size() bytes from both sides, so the length test must come first.
  return CRYPTO_memcmp(signature.data(), local.data(), local.size()) == 0;
}

// The parameter order differs from checkSignature's, and as all are string_view the compiler will
// not notice a swap.
FrontCode checkPermission(std::string_view timestamp, std::string_view signature, std::string_view path,
                          std::string_view secret) {
  return checkSignature(path, timestamp, signature, secret) ? FrontCode::Success : FrontCode::NoPermission;
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void appendMasked(std::string& out, std::string_view text, std::string_view key) {
  std::string quotedKey = "\"" + std::string(key) + "\"";
  // Everything before `pos` has been dealt with; each branch moves it forward.
  size_t pos = 0;
  while (true) {
    size_t k = text.find(quotedKey, pos);
    if (k == std::string_view::npos) break;
    size_t i = k + quotedKey.size();
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') {
      // No colon follows, so this was not a member name: copy it and search on.
      out.append(text.substr(pos, i - pos));
      pos = i;
      continue;
    }
    ++i;
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size() || text[i] != '"') {
      out.append(text.substr(pos, i - pos));
      pos = i;
      continue;
    }
    size_t start = i + 1, end = start;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    // A backslash as the last byte steps one past the end.
    end = std::min(end, text.size());
    out.append(text.substr(pos, start - pos));
    if (end > start) out += "******";
    // Stops on the closing quote, which the next append copies: {"k":"ab"} becomes {"k":"******"}.
    pos = end;
  }
  out.append(text.substr(pos));
}

}  // namespace

std::string maskMember(std::string_view text, std::string_view key) {
  std::string out;
  appendMasked(out, text, key);
  return out;
}

std::string maskValues(std::string_view text, std::span<const common::json::TextSpan> spans, std::string_view key) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // Spans must be in order and disjoint, or the unsigned span.begin - pos wraps.
  for (const common::json::TextSpan& span : spans) {
    appendMasked(out, text.substr(pos, span.begin - pos), key);
    out += text.substr(span.begin, span.end - span.begin) == "\"\"" ? "\"\"" : "\"******\"";
    pos = span.end;
  }
  appendMasked(out, text.substr(pos), key);
  return out;
}

}  // namespace service
