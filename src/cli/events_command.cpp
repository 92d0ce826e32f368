/*
 * Fetches pages of events from the gateway and prints each event as one line of JSON. runEvents
 * builds and signs a request, hands it to the caller's post function and passes the reply to
 * eventLines, which returns a page only if the whole reply fits. Any other reply goes to
 * judgeReply for its output and exit status. When following, the cursor of one page becomes the
 * start of the next request, so the loop ends only on a failure.
 */
#include "cli/events_command.h"

#include <charconv>
#include <ctime>

#include "cli/reply.h"
#include "common/json.h"

namespace cli {

namespace {

void write(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

}  // namespace

common::Result<EventLines> eventLines(const HttpReply& reply) {
  if (reply.status != 200) return common::fail("HTTP " + std::to_string(reply.status));
  auto parsed = common::json::parseWhole(reply.body);
  if (!parsed) return common::fail(parsed.error());
  const common::json::Value* code = parsed->find("errcode");
  const common::json::Value* list = parsed->find("events");
  const common::json::Value* next = parsed->find("next");
  if (!code || !code->isNumber() || code->text() != "0") return common::fail("an error reply");
  if (!list || !list->isArray() || !next || !next->isNumber()) return common::fail("gateway reply has no events page");
  EventLines page;
  const std::string& cursor = next->text();
  auto [end, ec] = std::from_chars(cursor.data(), cursor.data() + cursor.size(), page.next);
  // Both checks are needed: for 12.5 the conversion succeeds but stops at the dot, while a
  // negative number or one beyond 64 bits fails through ec.
  if (ec != std::errc() || end != cursor.data() + cursor.size()) return common::fail("gateway reply's next is no seq");
  // Written back as they came: the members in their order, numbers with their digits.
  for (const common::json::Value& event : list->items()) {
    auto text = common::json::write(event, common::json::KeyOrder::AsGiven);
    if (!text) return common::fail(text.error());
    page.lines += *text;
    page.lines += '\n';
  }
  return page;
}

int runEvents(Options options, const std::string& secret, const PostRequest& post, std::FILE* out, std::FILE* err) {
  const Signing signing = options.keyId.empty() ? Signing::Body : Signing::Keyed;
  for (;;) {
    const std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
    auto reply = post(buildRequest(options, secret, timestamp));
    if (!reply) {
      write(err, "parvalink-cli: " + reply.error() + "\n");
      return kExitUnreachable;
    }
    auto page = eventLines(*reply);
    if (!page) {
      Outcome outcome = judgeReply(*reply, false, options.coin, signing);
      write(out, outcome.out);
      // judgeReply accepts some replies that hold no page, such as an empty body with HTTP 200 or
      // errcode 0 without a list; here they must still end as a refusal, with eventLines' reason.
      if (outcome.exitCode == kExitOk) {
        outcome.exitCode = kExitRefused;
        outcome.err = page.error() + "\n";
      }
      write(err, "parvalink-cli: " + outcome.err);
      return outcome.exitCode;
    }
    write(out, page->lines);
    // Output to a pipe or file is buffered, so without this the events would stay unseen while the
    // next request waits.
    std::fflush(out);
    if (!options.follow) return kExitOk;
    options.after = page->next;
  }
}

}  // namespace cli
