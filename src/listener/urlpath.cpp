/*
 * Turns the target of an HTTP request into the path it asks for, and paths and queries back into
 * text for a header. decodedPath drops the query, scheme and authority and undoes the escapes;
 * cleanPath then resolves the segments but doesn't decode, so "/a/%2e%2e" becomes "/" only if
 * decoded first. targetIsCleanPath tells, without building a string, whether both steps would
 * change nothing. encodedPath and encodedQuery share one escaping loop and differ only in the
 * bytes they keep.
 */
#include "listener/urlpath.h"

#include <vector>

namespace service {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool pathCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

// A query may hold "?" as well, and its escapes are already written out.
bool queryCharacter(unsigned char c) { return pathCharacter(c) || c == '?' || c == '%'; }

std::string percentEncoded(std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // c is unsigned, so the shift can't give a negative index: byte 0xE4 gives 14 and 4, written
      // "%E4".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string encodedPath(std::string_view path) { return percentEncoded(path, pathCharacter); }

std::string encodedQuery(std::string_view query) { return percentEncoded(query, queryCharacter); }

std::string_view rawQuery(std::string_view target) {
  size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q);
}

std::optional<std::string> decodedPath(std::string_view target) {
  std::string_view raw = target.substr(0, target.find('?'));
  // An absolute-form target (http://host/path) names its path after the authority.
  if (raw.starts_with("http://") || raw.starts_with("https://")) {
    size_t slash = raw.find('/', raw.find("//") + 2);
    raw = slash == std::string_view::npos ? std::string_view("/") : raw.substr(slash);
  }
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2 and fails here, while "%41" passes and
    // gives 4 * 16 + 1 = 65, "A".
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = hexValue(raw[i + 1]), lo = hexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

namespace {

// Whether cleanPath would give `path` back unchanged (as every well-formed request's path is):
// rooted, and no empty, "." or ".." segment but a trailing slash.
bool alreadyClean(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  for (size_t i = 1; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    // Only the last segment may be empty: "/a/" gets here with j = 3, its size, but "/a//b" with j
    // = 3 of 5.
    if (seg.empty()) return j == path.size();
    if (seg == "." || seg == "..") return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

bool targetIsCleanPath(std::string_view target) {
  return target.find_first_of("?%") == std::string_view::npos && !target.starts_with("http://") &&
         !target.starts_with("https://") && alreadyClean(target);
}

std::string cleanPath(std::string_view path) {
  if (alreadyClean(path)) return std::string(path);
  if (path.empty()) return "/";
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      // A ".." at the root has nothing to drop, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view p : parts) {
    out.push_back('/');
    out.append(p);
  }
  // Without this "/a/.." would come out empty, as it doesn't end in a slash.
  if (out.empty()) return "/";
  if (path.back() == '/') out.push_back('/');
  return out;
}

}  // namespace service
