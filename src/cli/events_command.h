// The events subcommand: one event a line from the gateway's events path, and with --follow the
// next pages from each reply's cursor for as long as the client runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/cli_args.h"
#include "cli/http_post.h"
#include "cli/request_builder.h"
#include "common/result.h"

namespace cli {

// A page as the client prints it: each event's JSON on a line of its own, in the order received,
// and the cursor to ask from next.
struct EventLines {
  std::string lines;
  uint64_t next = 0;
};

// The page of a successful reply {"errcode":0,"events":[…],"next":N}; fails for any other reply
// (an error code, a status other than 200, a reply without the list or the cursor).
common::Result<EventLines> eventLines(const HttpReply& reply);

// Sends one request (the caller's transport, so the loop is tested without a socket).
using PostRequest = std::function<common::Result<HttpReply>(const Request&)>;

// Asks for the events after options.after, prints them to `out` and, with options.follow, asks
// again from each reply's "next", each request signed afresh. Returns the exit status: 0 after one
// page without --follow; an error reply (a pruned cursor among them) is judged as judgeReply
// does it (exit 1 and the code's meaning on `err`); an unreachable gateway exits 3.
int runEvents(Options options, const std::string& secret, const PostRequest& post, std::FILE* out, std::FILE* err);

}  // namespace cli
