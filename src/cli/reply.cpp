/*
 * Turns a gateway reply into what the client prints and the status it exits with. judgeReply first
 * deals with an empty body, then with one that is not JSON, then with one lacking a numeric
 * errcode, and only after that weighs the code together with the HTTP status. Success needs both
 * errcode 0 and HTTP 200, or an empty body with HTTP 200. The printed document is either the body
 * as received or the parsed value laid out again by indentJson.
 */
#include "cli/reply.h"

#include <charconv>

#include "cli/code_meanings.h"

namespace cli {

namespace {

// Kept as text because it is compared with the digits of the errcode as the reply wrote them.
constexpr std::string_view kInDoubtCode = "10";  // the gateway's "in doubt" for a send under a request id

using common::json::Kind;
using common::json::Value;

// Appends `v` at the current position and calls itself for nested values. `depth` is the level of
// the line `v` starts on: members go one level deeper, two blanks a level, and the closing bracket
// returns to `depth`.
void indentTo(std::string& out, const Value& v, int depth) {
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  switch (v.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += v.boolean() ? "true" : "false"; break;
    case Kind::Number: out += v.text(); break;
    case Kind::String: common::json::appendQuoted(out, v.text()); break;
    case Kind::Array:
    case Kind::Object: {
      bool object = v.kind() == Kind::Object;
      out += object ? '{' : '[';
      for (size_t i = 0; i < v.items().size(); ++i) {
        if (i) out += ',';
        newline(depth + 1);
        if (object) {
          common::json::appendQuoted(out, v.keys()[i]);
          out += ": ";
        }
        indentTo(out, v.items()[i], depth + 1);
      }
      // An empty array or object gets no line break, so it prints as [] or {}.
      if (!v.items().empty()) newline(depth);
      out += object ? '}' : ']';
      break;
    }
  }
}

// The meaning line of an errcode written as a plain integer; "" for any other number, and for 0:
// "success" beside a failed HTTP status would mislead.
std::string meaningOf(std::string_view code, std::string_view coin, Signing signing) {
  int number = 0;
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), number);
  if (ec != std::errc() || end != code.data() + code.size() || number == 0) return "";
  return meaningLine(number, coin, signing);
}

std::string withLineFeed(std::string s) {
  if (!s.empty() && s.back() != '\n') s += '\n';
  return s;
}

}  // namespace

std::string indentJson(const Value& value) {
  std::string out;
  indentTo(out, value, 0);
  return out;
}

Outcome judgeReply(const HttpReply& reply, bool pretty, std::string_view coin, Signing signing) {
  Outcome o;
  if (reply.body.empty()) {
    if (reply.status == 200) return o;  // the empty document of LTC/ZEC listings and ZEC broadcasts
    o.exitCode = kExitRefused;
    o.err = "gateway answered HTTP " + std::to_string(reply.status) + " with an empty body\n";
    return o;
  }
  auto parsed = common::json::parseWhole(reply.body);
  if (!parsed) {
    o.exitCode = kExitRefused;
    o.out = withLineFeed(reply.body);
    o.err = "gateway answered HTTP " + std::to_string(reply.status) +
            " with a reply that is not JSON: " + parsed.error() + "\n";
    return o;
  }
  // Set before the errcode is looked at, so a refused reply is still printed in full.
  o.out = withLineFeed(pretty ? indentJson(*parsed) : reply.body);
  const Value* code = parsed->find("errcode");
  if (!code || !code->isNumber()) {
    o.exitCode = kExitRefused;
    o.err = "gateway reply has no errcode\n";
    return o;
  }
  // An errcode 0 under another HTTP status falls through and is reported as, for example, "errcode
  // 0 (HTTP 500)".
  if (code->text() == "0" && reply.status == 200) return o;
  o.exitCode = kExitRefused;
  const Value* msg = parsed->find("msg");
  if (!msg) msg = parsed->find("mesage");  // the drivers' error replies spell the key so
  o.err = "gateway answered errcode " + code->text();
  if (msg && msg->isString() && !msg->text().empty()) o.err += ": " + msg->text();
  if (reply.status != 200) o.err += " (HTTP " + std::to_string(reply.status) + ")";
  o.err += "\n";
  o.err += meaningOf(code->text(), coin, signing);
  // Replaces the plain refusal set above, so that scripts can tell a payment that may have
  // happened from one that was turned down. Under any other HTTP status the code stays a refusal.
  if (code->text() == kInDoubtCode && reply.status == 200) {
    o.exitCode = kExitInDoubt;
    o.err +=
        "the send under this request id may have been paid: check the wallet for it before sending again; "
        "repeating it with the same --request-id never pays twice\n";
  }
  return o;
}

}  // namespace cli
