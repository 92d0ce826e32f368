// parvalink-cli: signs one request, sends it to the gateway, prints the reply. See usageText().
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/code_meanings.h"
#include "cli/events_command.h"
#include "cli/http_post.h"
#include "cli/reply.h"
#include "cli/request_builder.h"

// The client is built without Boost (CMakeLists.txt): a Boost header reached through one of the
// gateway's headers stops the build here rather than growing the client.
#ifdef BOOST_VERSION
#error "parvalink-cli is built without Boost"
#endif

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void write(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// The cause and where the help is: the whole help after a one-word slip would bury the cause.
int usageError(const std::string& why) {
  write(stderr, "parvalink-cli: " + why + "\nTry 'parvalink-cli --help'.\n");
  return cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // The gateway waits up to 200 s for its worker; a little more so its own timeout reply arrives.
  constexpr std::chrono::seconds kReplyWait{230};

  cli::Environment environment{env("PARVALINK_URL"), env("PARVALINK_SECRET"), env("PARVALINK_CERT"),
                               env("PARVALINK_KEY")};
  auto options = cli::parseArgs(std::vector<std::string>(argv + 1, argv + argc), environment);
  if (!options) return usageError(options.error());
  if (options->help) {
    write(stdout, cli::usageText());
    return cli::kExitOk;
  }
  if (options->command == "explain") {
    std::string text = cli::explainText(options->code, options->coin);
    if (text.empty()) {
      write(stderr, "parvalink-cli: " + (options->coin.empty() ? std::string("the gateway") : options->coin) +
                        " sends no errcode " + std::to_string(options->code) + "\n");
      return cli::kExitRefused;
    }
    write(stdout, text);
    return cli::kExitOk;
  }
  auto secret = cli::resolveSecret(*options, environment);
  if (!secret) return usageError(secret.error());

  if (options->command == "events") {
    const cli::Endpoint& endpoint = options->endpoint;
    return cli::runEvents(
        *options, *secret,
        [&](const cli::Request& request) {
          return cli::httpPost(endpoint, request.path, request.body, kReplyWait, request.headers);
        },
        stdout, stderr);
  }

  std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
  // Printed before the request goes, so that a client that loses the answer can still repeat it.
  if (options->newRequestId)
    write(stderr, "parvalink-cli: request id " + options->requestId + " (repeat with --request-id " +
                      options->requestId + ")\n");
  cli::Request request = cli::buildRequest(*options, *secret, timestamp);
  auto reply = cli::httpPost(options->endpoint, request.path, request.body, kReplyWait, request.headers);
  if (!reply) {
    write(stderr, "parvalink-cli: " + reply.error() + "\n");
    return cli::kExitUnreachable;
  }
  cli::Outcome outcome = cli::judgeReply(*reply, options->pretty, options->coin,
                                         options->keyId.empty() ? cli::Signing::Body : cli::Signing::Keyed);
  write(stdout, outcome.out);
  if (!outcome.err.empty()) write(stderr, "parvalink-cli: " + outcome.err);
  return outcome.exitCode;
}
