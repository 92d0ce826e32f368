// parvalink-cli: argument parsing, request building and reply handling as plain functions, then
// the built binary against a canned gateway on 127.0.0.1.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli/cli_args.h"
#include "cli/reply.h"
#include "cli/request_builder.h"
#include "common/json.h"
#include "signing/request_mac.h"
#include "template/routes.h"

namespace {

using cli::Environment;

// Splits at white space and knows no quoting, so an argument written in a case can hold no blank.
// An empty line gives no words at all, which is how the "no subcommand" case is made.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Members of a request body as compact JSON texts, the three signing members left out.
std::map<std::string, std::string> operationMembers(const std::string& body) {
  auto v = common::json::parse(body);
  std::map<std::string, std::string> out;
  // keys() and items() run in parallel: index i names a member and holds its value. Keeping the
  // value as JSON text lets a comparison tell the number 7 from the string "7".
  for (size_t i = 0; i < v->keys().size(); ++i)
    if (v->keys()[i] != "timestamp" && v->keys()[i] != "signature")
      out[v->keys()[i]] = *common::json::write(v->items()[i]);
  return out;
}

// Other tests compute their expected signatures with cli::signature itself, so this fixed digest
// is what ties the function to an outside result: the three parts are joined with no separator
// between them.
TEST(CliSignature, IsSha1OfPathTimestampAndSecret) {
  // printf '%s' '/parvalink/coinbalance1700000000example-secret-do-not-use' | sha1sum (docs/api.md)
  EXPECT_EQ(cli::signature("/parvalink/coinbalance", "1700000000", "example-secret-do-not-use"),
            "401871b51fd33af15fb6ce3fb16bc65f0865ae5c");
}

// `members` holds JSON texts, so a string member is written with its quotes and a number without
// them. As a map it leaves the order of the members in the body unchecked.
struct BuildCase {
  std::string args, path;
  std::map<std::string, std::string> members;
};

// Takes each command line through parseArgs and buildRequest, the two steps that turn words into a
// signed request, and compares the path and the operation's members.
TEST(CliRequest, EachSubcommandHasItsPathAndMembers) {
  // Some rows sit on edges. "--from 007" must become the number 7, and 18446744073709551615, the
  // largest 64-bit unsigned value, must keep all its digits. "b=c=2" is split at its last "=",
  // giving address "b=c" and amount "2". Amounts and fee rates stay strings, while heights, blocks
  // and event numbers are sent as JSON numbers.
  const BuildCase cases[] = {
      {"height --coin BTC", "/parvalink/blockchain/height", {{"cointype", R"("BTC")"}}},
      {"balance --coin=LTC", "/parvalink/coinbalance", {{"cointype", R"("LTC")"}}},
      {"send --coin BCC --address qz1 --amount 0.5",
       "/parvalink/sendcoins",
       {{"cointype", R"("BCC")"}, {"address", R"("qz1")"}, {"amount", R"("0.5")"}}},
      {"send --coin LTC --address a --amount 1 --request-id order-7.a:b_c",
       "/parvalink/sendcoins",
       {{"cointype", R"("LTC")"}, {"address", R"("a")"}, {"amount", R"("1")"}, {"requestid", R"("order-7.a:b_c")"}}},
      {"transinfo --coin ZEC --from 007 --to 18446744073709551615",
       "/parvalink/query/transinfo",
       {{"cointype", R"("ZEC")"}, {"starth", "7"}, {"endh", "18446744073709551615"}}},
      {"unspent --coin BTC a1 a2", "/parvalink/listunspent", {{"cointype", R"("BTC")"}, {"address", R"(["a1","a2"])"}}},
      {"--coin LTC broadcast 0100ff",
       "/parvalink/sendrawtransaction",
       {{"cointype", R"("LTC")"}, {"data", R"("0100ff")"}}},
      {"newaddress --coin ZEC", "/parvalink/createaddr", {{"cointype", R"("ZEC")"}}},
      {"send --coin LTC --address a --amount 1 --feerate 12.5",
       "/parvalink/sendcoins",
       {{"cointype", R"("LTC")"}, {"address", R"("a")"}, {"amount", R"("1")"}, {"feerate", R"("12.5")"}}},
      // Outputs in the order given; an address may hold "=" but an amount not.
      {"sendmany --coin LTC --output a=0.1 --output b=c=2 --output=d=0.00000001 --request-id p-1 --feerate 3",
       "/parvalink/sendmany",
       {{"cointype", R"("LTC")"},
        {"outputs",
         R"([{"address":"a","amount":"0.1"},{"address":"b=c","amount":"2"},{"address":"d","amount":"0.00000001"}])"},
        {"requestid", R"("p-1")"},
        {"feerate", R"("3")"}}},
      {"sendstatus --coin BTC --request-id p-1",
       "/parvalink/sendstatus",
       {{"cointype", R"("BTC")"}, {"requestid", R"("p-1")"}}},
      {"estimatefee --coin BTC", "/parvalink/estimatefee", {{"cointype", R"("BTC")"}}},
      {"estimatefee --coin BTC --blocks 1008",
       "/parvalink/estimatefee",
       {{"cointype", R"("BTC")"}, {"blocks", "1008"}}},
      {"bumpfee --coin BTC --txid 00ff",
       "/parvalink/bumpfee",
       {{"cointype", R"("BTC")"}, {"transactionid", R"("00ff")"}}},
      {"bumpfee --coin LTC --request-id p-1 --feerate 20",
       "/parvalink/bumpfee",
       {{"cointype", R"("LTC")"}, {"requestid", R"("p-1")"}, {"feerate", R"("20")"}}},
      // Unset members are the gateway's defaults; --follow waits unless told not to.
      {"events --coin LTC", "/parvalink/events", {{"cointype", R"("LTC")"}, {"after", "0"}}},
      {"events --coin LTC --after 41 --limit 100 --wait 30",
       "/parvalink/events",
       {{"cointype", R"("LTC")"}, {"after", "41"}, {"limit", "100"}, {"wait", "30"}}},
      {"events --coin LTC --follow", "/parvalink/events", {{"cointype", R"("LTC")"}, {"after", "0"}, {"wait", "30"}}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.args);
    // The empty second argument is an environment with nothing set, so variables of the machine
    // that runs the tests cannot change the result.
    auto options = cli::parseArgs(words(c.args), {});
    ASSERT_TRUE(options) << options.error();
    // Secret and timestamp are passed in as fixed values, which makes the signature of each
    // request reproducible.
    cli::Request r = cli::buildRequest(*options, "s3cret", "1700000000");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(operationMembers(r.body), c.members);
    // operationMembers left the signing members out, so they are checked here on the whole body.
    auto body = common::json::parse(r.body);
    EXPECT_EQ(body->find("timestamp")->text(), "1700000000");
    EXPECT_EQ(body->find("signature")->text(), cli::signature(c.path, "1700000000", "s3cret"));
  }
}

// With a key id the body keeps its operation members only and the four headers sign it.
TEST(CliRequest, KeyIdSignsTheBodyInHeaders) {
  auto options = cli::parseArgs(words("send --coin LTC --address a --amount 1 --key-id shop-1"), {});
  ASSERT_TRUE(options) << options.error();
  // With the nonce given as well as the timestamp, nothing in the request is random and all four
  // headers can be predicted.
  cli::Request r = cli::buildRequest(*options, "s3cret-s3cret-s3cret", "1700000000", "nonce-0123456789ab");
  // Compared as exact text because the signature covers these very bytes. The members stand as
  // address, amount, cointype, not in the order of the options.
  EXPECT_EQ(r.body, R"({"address":"a","amount":"1","cointype":"LTC"})");
  // A vector rather than a map, so the order of the headers is checked too; the nonce checks
  // further down rely on it when they take the header at index 2.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"X-Parvalink-Key-Id", "shop-1"},
      {"X-Parvalink-Timestamp", "1700000000"},
      {"X-Parvalink-Nonce", "nonce-0123456789ab"},
      {"X-Parvalink-Signature", auth::requestMac("s3cret-s3cret-s3cret", "POST", "/parvalink/sendcoins", "1700000000",
                                                 "nonce-0123456789ab", r.body)}};
  EXPECT_EQ(r.headers, expected);
  // Without a nonce given, each request gets a fresh valid one.
  cli::Request first = cli::buildRequest(*options, "s3cret-s3cret-s3cret", "1700000000");
  // Both requests share their options and timestamp, so a differing nonce can come from nothing
  // but its own generation.
  cli::Request second = cli::buildRequest(*options, "s3cret-s3cret-s3cret", "1700000000");
  EXPECT_TRUE(auth::validNonce(first.headers[2].second)) << first.headers[2].second;
  EXPECT_NE(first.headers[2].second, second.headers[2].second);
  // Without a key id: no headers, the SHA-1 members as before.
  auto plain = cli::parseArgs(words("height --coin LTC"), {});
  // An empty header list is what marks the other scheme, where the signature travels inside the
  // body.
  EXPECT_TRUE(cli::buildRequest(*plain, "s", "1").headers.empty());
}

// Each row pairs a command line with a fragment that its error must contain.
TEST(CliArgs, UsageErrorsSayWhatIsWrong) {
  // Several rows lie just outside a limit: 18446744073709551616 is one more than 64 bits can hold,
  // and 0 and 1009 stand on either side of the 1 to 1008 blocks allowed. "--address=" is the way
  // to pass an empty value, since words() cannot produce an empty argument. In "explain -- -1" the
  // "--" is there so that "-1" is read as the code and not as an option.
  const std::pair<std::string, std::string> cases[] = {
      {"", "no subcommand"},
      {"height", "--coin"},
      {"height --coin btc", "must be BTC"},
      {"height --coin DOGE", "must be BTC"},
      {"fly --coin BTC", "unknown subcommand"},
      {"explain", "exactly one code"},
      {"explain 3 4", "exactly one code"},
      {"explain x1", "unsigned number"},
      {"explain -- -1", "unsigned number"},
      {"explain 99999999999", "unsigned number"},
      {"explain 3 --coin ltc", "must be BTC"},
      {"explain 3 --url http://127.0.0.1:1", "--url does not apply to explain"},
      {"explain 3 --secret-file f", "--secret-file does not apply to explain"},
      {"explain 3 --pretty", "--pretty does not apply to explain"},
      {"explain 3 --address a", "--address does not apply to explain"},
      {"height --coin BTC --bogus 1", "unknown option --bogus"},
      {"height --coin BTC --secret abc", "--secret is not accepted"},
      {"height --coin BTC --amount 1", "does not apply to height"},
      {"height --coin BTC extra", "takes no argument"},
      {"height --coin BTC --coin LTC", "given twice"},
      {"height --coin", "needs a value"},
      {"send --coin BTC --address a", "needs --amount"},
      {"send --coin BTC --address a --amount 1e3", "decimal number"},
      {"send --coin BTC --address a --amount -1", "decimal number"},
      {"send --coin BTC --address= --amount 1", "--address is empty"},
      {"transinfo --coin BTC --from 1", "needs --to"},
      {"transinfo --coin BTC --from -1 --to 2", "unsigned block height"},
      {"transinfo --coin BTC --from 1 --to 18446744073709551616", "unsigned block height"},
      {"unspent --coin BTC", "at least one address"},
      {"broadcast --coin BTC", "exactly one"},
      {"broadcast --coin BTC 0g", "hexadecimal"},
      {"height --coin BTC --pretty=yes", "takes no value"},
      {"height --coin BTC --url ftp://h", "only http://"},
      {"height --coin BTC --request-id a", "--request-id does not apply to height"},
      {"height --coin BTC --new-request-id", "--new-request-id does not apply to height"},
      {"send --coin BTC --address a --amount 1 --request-id a/b", "--request-id needs 1 to 64 characters"},
      {"send --coin BTC --address a --amount 1 --request-id=", "--request-id needs 1 to 64 characters"},
      {"send --coin BTC --address a --amount 1 --request-id a --new-request-id", "not both"},
      {"send --coin BTC --address a --amount 1 --new-request-id=x", "takes no value"},
      {"height --coin BTC --key-id a/b", "--key-id needs 1 to 64 characters"},
      {"height --coin BTC --key-id=", "--key-id needs 1 to 64 characters"},
      {"height --coin BTC --key-id", "needs a value"},
      {"height --coin BTC --cert c.pem --key k.pem", "--cert applies to https:// URLs only"},
      {"height --coin BTC --url https://h --cert c.pem", "--cert needs --key"},
      {"height --coin BTC --url https://h --key k.pem", "--key needs --cert"},
      {"explain 3 --cert c.pem", "--cert does not apply to explain"},
      {"sendmany --coin LTC", "at least one --output"},
      {"sendmany --coin LTC --output a", "ADDRESS=AMOUNT"},
      {"sendmany --coin LTC --output =1", "ADDRESS=AMOUNT"},
      {"sendmany --coin LTC --output a=1e3", "ADDRESS=AMOUNT"},
      {"send --coin LTC --address a --amount 1 --output a=1", "--output does not apply to send"},
      {"send --coin LTC --address a --amount 1 --feerate -2", "--feerate needs a rate"},
      {"sendmany --coin LTC --output a=1 --feerate 5.", "--feerate needs a rate"},
      {"sendmany --coin LTC --output a=1 --feerate 1 --feerate 2", "given twice"},
      {"height --coin LTC --feerate 2", "--feerate does not apply to height"},
      {"sendstatus --coin LTC", "needs --request-id"},
      {"sendstatus --coin LTC --new-request-id", "--new-request-id does not apply to sendstatus"},
      {"estimatefee --coin LTC --blocks 0", "from 1 to 1008"},
      {"estimatefee --coin LTC --blocks 1009", "from 1 to 1008"},
      {"estimatefee --coin LTC --feerate 1", "--feerate does not apply to estimatefee"},
      {"bumpfee --coin LTC", "one of them"},
      {"bumpfee --coin LTC --txid 00 --request-id a", "one of them"},
      {"bumpfee --coin LTC --txid xyz", "in hex"},
      {"events --coin LTC --after -1", "--after needs an unsigned event seq"},
      {"events --coin LTC --limit ten", "--limit needs an unsigned number of events"},
      {"events --coin LTC --wait 1.5", "--wait needs an unsigned number of seconds"},
      {"events --coin LTC --follow=yes", "takes no value"},
      {"events --coin LTC --follow --wait 0", "--follow needs a --wait of 1 second or more"},
      {"events --coin LTC --pretty", "--pretty does not apply to events"},
      {"events --coin LTC --from 1", "--from does not apply to events"},
      {"height --coin BTC --follow", "--follow does not apply to height"},
      {"height --coin BTC --after 1", "--after does not apply to height"},
      {"send --coin BTC --address a --amount 1 --wait 5", "--wait does not apply to send"},
  };
  for (const auto& [args, message] : cases) {
    auto options = cli::parseArgs(words(args), {});
    // Stops the test when a line is accepted, because the next check reads an error that would not
    // exist.
    ASSERT_FALSE(options) << args;
    EXPECT_NE(options.error().find(message), std::string::npos) << args << " -> " << options.error();
  }
}

// The subcommands and their options are the route table's: every row is a subcommand that, given
// the options its row needs, sends to the row's path; each option its row names applies to it and
// every other option of the client is refused for it.
TEST(CliArgs, EveryRouteIsASubcommandWithTheOptionsOfItsRow) {
  // One valid value for each option of the client; an empty one marks a flag that takes no value.
  // An option added to the route table needs an entry here, or argsOf reports it.
  const std::map<std::string, std::string> sample = {
      {"--address", "a"}, {"--amount", "1"},   {"--from", "1"},          {"--to", "2"},    {"--request-id", "r1"},
      {"--feerate", "2"}, {"--output", "a=1"}, {"--blocks", "3"},        {"--txid", "ab"}, {"--after", "1"},
      {"--limit", "2"},   {"--wait", "1"},     {"--new-request-id", ""}, {"--follow", ""}};
  // Positional arguments are not options, so the route table does not list them and the test has
  // to add them itself.
  const std::map<std::string, std::string> positional = {{"unspent", "addr"}, {"broadcast", "ab"}};
  // A batch needs an output, a bump its transaction: rules beyond the options a row needs.
  const std::map<std::string, std::string> alsoNeeded = {{"sendmany", "--output a=1"}, {"bumpfee", "--txid ab"}};
  // Turns an option name into the words for a command line: "--amount" becomes "--amount 1", and
  // "--follow" stays as it is. For a name missing from `sample` it records a failure and goes on
  // with the bare name.
  auto argsOf = [&](std::string_view name) {
    EXPECT_TRUE(sample.contains(std::string(name))) << name << ": give the test a value for it";
    auto value = sample.find(std::string(name));
    return value == sample.end() || value->second.empty() ? std::string(name) : std::string(name) + " " + value->second;
  };
  for (const tmpl::Route& route : tmpl::kRoutes) {
    const std::string command(route.command);
    SCOPED_TRACE(command);
    std::string args = command + " --coin LTC";
    // Builds the shortest valid line from the row. Needed options "--address --amount", for
    // instance, extend "send --coin LTC" to "send --coin LTC --address a --amount 1".
    tmpl::eachOption(route.options, [&](std::string_view name) { args += " " + argsOf(name); });
    if (positional.contains(command)) args += " " + positional.at(command);
    if (alsoNeeded.contains(command)) args += " " + alsoNeeded.at(command);
    auto options = cli::parseArgs(words(args), {});
    // The line must be valid before single options are added to it, otherwise the refusals below
    // would say nothing about the added option.
    ASSERT_TRUE(options) << args << " -> " << options.error();
    EXPECT_EQ(cli::buildRequest(*options, "s", "1").path, route.path);

    for (const auto& [name, value] : sample) {
      // Skips options already on the line, since repeating one would be refused as "given twice"
      // and hide the answer wanted here. The blank after the name makes it match as a whole;
      // ends_with covers a flag that stands last.
      if (args.find(name + " ") != std::string::npos || args.ends_with(name)) continue;
      auto with = cli::parseArgs(words(args + " " + argsOf(name)), {});
      // The table decides which outcome is right and the parser has to agree. This checks both
      // directions: an option missing from the parser and one that it accepts too widely.
      if (tmpl::takesOption(route, name)) {
        // Taken, though a few refuse one another ("not both", "one of them").
        if (!with) {
          EXPECT_EQ(with.error().find("does not apply"), std::string::npos) << name << ": " << with.error();
        }
      } else {
        ASSERT_FALSE(with) << name;
        // The whole message is compared, so a refusal for some other reason does not pass as this
        // one.
        EXPECT_EQ(with.error(), name + " does not apply to " + command);
      }
    }
  }
}

// The help names every subcommand with its path.
TEST(CliArgs, TheHelpListsEveryRoute) {
  // The help text is searched with its layout: a line break and two blanks before the command, one
  // blank after it. Without that trailing blank the entry for "sendmany" would also satisfy the
  // search for "send". A path must end its line for the same reason.
  const std::string help = cli::usageText();
  for (const tmpl::Route& route : tmpl::kRoutes) {
    EXPECT_NE(help.find("\n  " + std::string(route.command) + " "), std::string::npos) << route.command;
    EXPECT_NE(help.find(std::string(route.path) + "\n"), std::string::npos) << route.path;
  }
}

TEST(CliArgs, NewRequestIdIsFreshAndValidEachTime) {
  auto first = cli::parseArgs(words("send --coin LTC --address a --amount 1 --new-request-id"), {});
  auto second = cli::parseArgs(words("send --coin LTC --address a --amount 1 --new-request-id"), {});
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->newRequestId);
  // 32 lowercase hex digits, which is within the 1 to 64 characters that --request-id accepts.
  EXPECT_EQ(first->requestId.size(), 32u);
  EXPECT_EQ(first->requestId.find_first_not_of("0123456789abcdef"), std::string::npos) << first->requestId;
  // Each parse makes a new id, so parsing the same line again does not name the same send.
  EXPECT_NE(first->requestId, second->requestId);
}

// "fly" and "--bogus" would each be a usage error alone. One stands before --help and one after
// it, so neither position may stop the help from being recognised.
TEST(CliArgs, HelpWinsOverEverythingElse) {
  auto options = cli::parseArgs(words("fly --help --bogus"), {});
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->help);
}

TEST(CliArgs, UrlComesFromOptionThenEnvironmentThenDefault) {
  // Columns are the extra arguments, the URL from the environment, and the host and port expected.
  // Without any URL the port is 8080, but a URL that names no port gets 80. The brackets of
  // "[::1]" are dropped from the host, and a lone trailing slash is accepted.
  const std::tuple<std::string, std::optional<std::string>, std::string, std::string> cases[] = {
      {"", std::nullopt, "127.0.0.1", "8080"},
      {"", "http://gw.example:9000", "gw.example", "9000"},
      {"--url http://[::1]:81/", "http://gw.example:9000", "::1", "81"},
      {"--url http://localhost", std::nullopt, "localhost", "80"},
  };
  for (const auto& [extra, envUrl, host, port] : cases) {
    // The first member of Environment is the URL and the second the secret, which is left unset
    // because parsing does not ask for one.
    auto options = cli::parseArgs(words("height --coin BTC " + extra), Environment{envUrl, std::nullopt});
    ASSERT_TRUE(options) << extra << ": " << options.error();
    EXPECT_EQ(options->endpoint.host, host);
    EXPECT_EQ(options->endpoint.port, port);
  }
  for (const char* bad : {"http://h/base", "http://h:0", "http://h:65536", "http://h:x", "http://u:p@h", "http://::1",
                          "http://", "ftp://h", "http://h?q"})
    EXPECT_FALSE(cli::parseUrl(bad)) << bad;
}

// The environment's certificate and key are defaults for https only; the options win over them.
TEST(CliArgs, ClientCertificateComesFromOptionsThenEnvironmentForHttpsOnly) {
  // Named initialisers set the certificate pair and leave the URL and the secret of the
  // environment unset.
  const cli::Environment env{.cert = "env.pem", .key = "env.key"};
  // `cert` and `key` are the files expected at the endpoint. The two fall back separately:
  // "--key=k.pem" with both variables set gives env.pem with k.pem. For an http URL the variables
  // are ignored, whereas the option --cert would be an error there.
  struct Case {
    std::string args;
    cli::Environment env;
    std::string cert, key;
  } cases[] = {
      {"--url https://h --cert c.pem --key k.pem", {}, "c.pem", "k.pem"},
      {"--url https://h", env, "env.pem", "env.key"},
      {"--url https://h --key=k.pem", env, "env.pem", "k.pem"},
      {"--url http://h", env, "", ""},
      {"--url https://h", {}, "", ""},
  };
  for (const Case& c : cases) {
    auto options = cli::parseArgs(words("height --coin LTC " + c.args), c.env);
    ASSERT_TRUE(options) << c.args << ": " << options.error();
    EXPECT_EQ(options->endpoint.certFile, c.cert) << c.args;
    EXPECT_EQ(options->endpoint.keyFile, c.key) << c.args;
  }
  // The check for a complete pair comes after the environment is merged in, so a certificate from
  // the environment without a key is refused just like one from the options.
  auto half = cli::parseArgs(words("height --coin LTC --url https://h"), {.cert = "env.pem"});
  ASSERT_FALSE(half);
  EXPECT_NE(half.error().find("--cert needs --key (or PARVALINK_KEY)"), std::string::npos) << half.error();
}

TEST(CliArgs, SecretComesFromFileThenEnvironmentAndIsRequired) {
  std::string dir = testing::TempDir();
  // The line break at the end of the file must not become part of the secret: the expected value
  // is "from-file".
  std::ofstream(dir + "/secret") << "from-file\n";
  std::ofstream(dir + "/empty") << "\n";
  // An expected nullopt means that resolveSecret returns an error. A variable that is set but
  // empty counts as no secret. A named file that is missing or empty is an error even though the
  // environment offers "from-env"; there is no fallback once --secret-file is given.
  const std::tuple<std::string, std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"", "from-env", "from-env"},
      {"--secret-file " + dir + "/secret", "from-env", "from-file"},
      {"", std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {"--secret-file " + dir + "/missing", "from-env", std::nullopt},
      {"--secret-file " + dir + "/empty", "from-env", std::nullopt},
  };
  for (const auto& [extra, envSecret, expected] : cases) {
    Environment env{std::nullopt, envSecret};
    auto options = cli::parseArgs(words("height --coin BTC " + extra), env);
    // Parsing succeeds even for the missing file, which shows that the file matters first in
    // resolveSecret.
    ASSERT_TRUE(options);
    auto secret = cli::resolveSecret(*options, env);
    // Reduces the result to an optional so that a secret and a refusal can be compared in one
    // expression.
    EXPECT_EQ(secret ? std::optional(*secret) : std::nullopt, expected) << extra;
  }
}

TEST(CliReply, ExitStatusFollowsErrcode) {
  // Columns are the HTTP status, the body, the exit status and a fragment of the error text. An
  // empty body counts as success with status 200 but not with 301. Code 10, the unknown outcome of
  // a send, has exit status 4 of its own, so that a script can tell it from a plain failure.
  const std::tuple<int, std::string, int, std::string> cases[] = {
      {200, R"({"errcode":0,"height":42})", 0, ""},
      {200, "", 0, ""},
      {200, R"({"errcode":27,"mesage":"lite 获取已确认余额出错"})", 1,
       "gateway answered errcode 27: lite 获取已确认余额出错"},
      {200, R"({"cointype":"BTC","errcode":34,"msg":"发送原始交易信息出错"})", 1, "errcode 34: 发送原始交易信息出错"},
      {404, R"({"errcode":3,"msg":"无权限"})", 1, "errcode 3: 无权限 (HTTP 404)"},
      {301, "", 1, "HTTP 301"},
      {200, "<html>", 1, "not JSON"},
      {200, "[1]", 1, "no errcode"},
      {200, R"({"errcode":10,"msg":"结果未知,请先核对钱包再重试"})", 4, "check the wallet for it before sending again"},
      {200, R"({"errcode":11,"msg":"请求号已用于其他转账"})", 1, "errcode 11: 请求号已用于其他转账"},
  };
  for (const auto& [status, body, exitCode, err] : cases) {
    cli::Outcome o = cli::judgeReply({status, body}, false);
    EXPECT_EQ(o.exitCode, exitCode) << body;
    EXPECT_NE(o.err.find(err), std::string::npos) << body << " -> " << o.err;
    // The body goes to standard output for failures as well, with one line break added; an empty
    // body prints nothing, not even a blank line.
    EXPECT_EQ(o.out, body.empty() ? "" : body + "\n");
  }
}

// Its refusals are among the usage errors above.
TEST(CliExplain, TakesOneCodeAndAnOptionalCoin) {
  // The coin may come before the code or be absent, which leaves it empty. "007" is read as
  // decimal 7.
  const std::tuple<std::string, int, std::string> parsed[] = {
      {"explain 27", 27, ""},
      {"explain 33 --coin LTC", 33, "LTC"},
      {"explain --coin=ZEC 007", 7, "ZEC"},
      {"explain 99", 99, ""},  // known or not is for the table to say, not the parser
  };
  for (const auto& [args, code, coin] : parsed) {
    auto options = cli::parseArgs(words(args), {});
    ASSERT_TRUE(options) << args << " -> " << options.error();
    EXPECT_EQ(options->command, "explain");
    EXPECT_EQ(options->code, code) << args;
    EXPECT_EQ(options->coin, coin) << args;
  }
}

// The meaning follows the gateway's own line, picked by the client's coin where coins number a
// code differently; the reply on standard output stays as it came.
TEST(CliReply, ErrorsCarryTheirMeaningForTheCoin) {
  // Codes 33 and 34 show why the coin is needed: 34 is a failed broadcast for BTC but a bad
  // parameter for LTC, and 33 is the failed broadcast for LTC but the unspent listing for BCC.
  // Fragments that include the line break also check that the meaning directly follows the
  // gateway's own line.
  const std::tuple<int, std::string, std::string, std::string> cases[] = {
      {200, R"({"cointype":"BTC","errcode":34,"msg":"发送原始交易信息出错"})", "BTC",
       "errcode 34: 发送原始交易信息出错\nmeaning: sending the raw transaction failed. "},
      {200, R"({"cointype":"LTC","errcode":34,"msg":"lite 传入参数错误"})", "LTC",
       "errcode 34: lite 传入参数错误\nmeaning: bad input parameter. "},
      {200, R"({"cointype":"LTC","errcode":33,"msg":"lite 发送原始交易信息出错"})", "LTC",
       "\nmeaning: sending the raw transaction failed. "},
      {200, R"({"cointype":"BCC","errcode":33,"mesage":" 获取未使用的交易输出失败"})", "BCC",
       "\nmeaning: reading unspent outputs failed. "},
      {404, R"({"errcode":3,"msg":"无权限"})", "ZEC", "errcode 3: 无权限 (HTTP 404)\nmeaning: no permission. "},
      {200, R"({"errcode":9,"msg":"init driver error"})", "", "\nmeaning: unknown coin type. "},
  };
  for (const auto& [status, body, coin, err] : cases) {
    cli::Outcome o = cli::judgeReply({status, body}, false, coin);
    // Leaving the signing scheme out must give the same text as naming Signing::Body, the default.
    EXPECT_EQ(o.err, cli::judgeReply({status, body}, false, coin, cli::Signing::Body).err) << body;
    EXPECT_EQ(o.exitCode, 1) << body;
    EXPECT_NE(o.err.find(err), std::string::npos) << body << " -> " << o.err;
    // The meaning ends as a finished sentence with a single line break after its full stop.
    EXPECT_TRUE(o.err.ends_with(".\n")) << o.err;
    EXPECT_EQ(o.out, body + "\n");
  }
  // Code 3 names the causes of the scheme the request was signed with.
  const std::string refused = R"({"errcode":3,"msg":"无权限"})";
  // One reply judged under both schemes. The reply itself does not say how the request was signed,
  // so the caller has to pass that on.
  cli::Outcome body = cli::judgeReply({200, refused}, false, "LTC", cli::Signing::Body);
  cli::Outcome keyed = cli::judgeReply({200, refused}, false, "LTC", cli::Signing::Keyed);
  EXPECT_NE(body.err.find("meaning: no permission. The signature is missing or wrong (SHA-1"), std::string::npos)
      << body.err;
  EXPECT_NE(keyed.err.find("meaning: no permission. The keyed signature was refused: no key has the --key-id"),
            std::string::npos)
      << keyed.err;
  for (const char* cause : {"X-Parvalink-*", "WindowSeconds", "nonce was used before", "Paths or Coins"})
    EXPECT_NE(keyed.err.find(cause), std::string::npos) << cause;
  // Someone who signs with a key must not be sent looking for a mistake in the SHA-1 signature.
  EXPECT_EQ(keyed.err.find("SHA-1"), std::string::npos) << keyed.err;
  // Other codes mean the same under both schemes.
  const std::string busy = R"({"errcode":5,"msg":"x"})";
  EXPECT_EQ(cli::judgeReply({200, busy}, false, "LTC", cli::Signing::Keyed).err,
            cli::judgeReply({200, busy}, false, "LTC", cli::Signing::Body).err);

  // No meaning where there is none to give: a code the gateway never sends, one that differs by
  // coin when the coin is unknown, and "success" beside a failed status.
  const std::tuple<int, std::string, std::string> without[] = {
      {200, R"({"errcode":99,"msg":"x"})", "BTC"},    {200, R"({"errcode":33,"msg":"x"})", ""},
      {200, R"({"errcode":33,"msg":"x"})", "ZEC"},    {500, R"({"errcode":0})", "BTC"},
      {200, R"({"errcode":2.7e1,"msg":"x"})", "BTC"},
  };
  // All of these still exit with 1: leaving out the meaning does not turn a failure into a
  // success. 2.7e1 equals 27, yet it gets no meaning because it is not written as a plain integer.
  for (const auto& [status, body, coin] : without) {
    cli::Outcome o = cli::judgeReply({status, body}, false, coin);
    EXPECT_EQ(o.exitCode, 1) << body;
    EXPECT_EQ(o.err.find("meaning:"), std::string::npos) << body << " -> " << o.err;
  }
}

TEST(CliReply, PrettyKeepsMemberOrderAndDigits) {
  // The input is chosen to reveal changes: "b" stands before "a", so sorting would show, and 1e-8
  // would look different if the number were converted and printed again. The empty array must stay
  // on one line as [].
  auto v = common::json::parse(R"({"errcode":0,"height":42,"u":[],"o":{"b":1e-8,"a":[true,null]}})");
  EXPECT_EQ(cli::indentJson(*v),
            "{\n  \"errcode\": 0,\n  \"height\": 42,\n  \"u\": [],\n  \"o\": {\n    \"b\": 1e-8,\n"
            "    \"a\": [\n      true,\n      null\n    ]\n  }\n}");
}

// A gateway stand-in on 127.0.0.1: checks each request's signature with the shared secret and
// answers the canned body (or the front end's code 3 when the signature is wrong).
class CannedGateway {
 public:
  // Once constructed, the port is known and connections are accepted, so a test can start the
  // client at once.
  CannedGateway(std::string secret, std::string body) : secret_(std::move(secret)), body_(std::move(body)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the system picks a free one; tests running side by side do not
    // collide.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The order matters: getsockname comes after bind and overwrites `a` with the port that was
    // really assigned, which is read from it below.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    port_ = ntohs(a.sin_port);
    // Started last, after the socket is listening. The members declared after thread_ are
    // constructed by now too, so the server thread may use mutex_ and lastHead_.
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedGateway() {
    ::shutdown(listen_, SHUT_RDWR);  // wakes accept()
    // Joined before the socket is closed, because the thread uses the descriptor until accept
    // returns; closed earlier, its number could be given to another file.
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  // Returns a copy made under the lock, since the server thread may replace the text at any time.
  std::string lastHead() {
    std::lock_guard lock(mutex_);
    return lastHead_;
  }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept(listen_, nullptr, nullptr);
      // A failed accept is the way out of the loop, and the destructor's shutdown causes it.
      if (fd < 0) return;
      answer(fd);
      ::close(fd);
    }
  }
  // Reads one request and answers it; serve() then closes the connection, so there is never a
  // second request on it.
  void answer(int fd) {
    std::string in;
    char buf[4096];
    size_t headEnd = std::string::npos, need = 0;
    // Reads until the blank line that ends the head has arrived, then until the body is complete.
    // With a head of 120 bytes and a Content-Length of 50, it stops at 120 + 4 + 50 = 174 bytes.
    while (headEnd == std::string::npos || in.size() < headEnd + 4 + need) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // The client closed the connection or the read failed before the request was complete: there
      // is nothing to answer.
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
      // Searches all the text received so far, so a separator split between two reads is still
      // found.
      if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
        size_t cl = in.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line break after the
        // digits. If the header is absent, find gives the largest size_t, which is not below
        // headEnd, so the body length is 0.
        need = cl < headEnd ? std::stoul(in.substr(cl + 16)) : 0;
      }
    }
    std::string head = in.substr(0, headEnd), body = in.substr(headEnd + 4);
    {
      // Stored before the reply is sent, so a client that has its answer implies that lastHead()
      // returns its request. The block keeps the lock short.
      std::lock_guard lock(mutex_);
      lastHead_ = head;
    }
    // 5 skips "POST ". From "POST /parvalink/coinbalance HTTP/1.1" the next blank is at 27, which
    // leaves the 22 characters of the path.
    std::string path = head.substr(5, head.find(' ', 5) - 5);
    auto json = common::json::parse(body);
    // Evaluated from left to right: a body that is no JSON or lacks a signing member stops the
    // chain before it is dereferenced, and is answered like a wrong signature. The path is part of
    // the signature, so it is checked as well.
    bool signedRight =
        json && json->find("timestamp") && json->find("signature") &&
        json->find("signature")->text() == cli::signature(path, json->find("timestamp")->text(), secret_);
    std::string reply = signedRight ? body_ : R"({"errcode":3,"msg":"无权限"})";
    // The status is 200 even for the refusal, so the client has to recognise that from the
    // errcode. size() counts bytes, as Content-Length requires, which matters for the Chinese
    // texts.
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                      std::to_string(reply.size()) + "\r\n\r\n" + reply;
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  }

  std::string secret_, body_;
  int listen_ = -1, port_ = 0;
  std::thread thread_;
  // Guards lastHead_, the one member both threads touch while the server is running; the secret
  // and the body are set before the thread starts and do not change.
  std::mutex mutex_;
  std::string lastHead_;
};

// An exitCode of -1 stands for a child that did not end by exiting, for example one killed by a
// signal.
struct CliRun {
  int exitCode = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the built client with exactly `env` as its environment.
CliRun runCli(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // The process id together with the counter gives each run its own output files, even when
  // several test processes share the temporary directory.
  static std::atomic<int> serial{0};
  std::string base = testing::TempDir() + "/cli_run_" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::string outPath = base + ".out", errPath = base + ".err";
  // By convention the first argument is the program itself; the caller's arguments follow it.
  std::vector<char*> argv{const_cast<char*>(PARVALINK_CLI_BINARY)}, envp;
  // These pointers borrow the strings of `args` and `env`, which live until the function returns.
  // execve takes non-const pointers, hence the casts.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  // execve finds the end of both lists by a null pointer, so these must be the last entries added.
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  // The child sends its output to files, so the parent need not drain pipes while it waits. The
  // 127 is reached when execve fails, since on success it does not return.
  if (pid == 0) {
    ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::execve(PARVALINK_CLI_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read after waitpid, when the child has ended and both files are complete.
  CliRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outPath), slurp(errPath)};
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return r;
}

TEST(CliBinary, AnswersBecomeOutputAndExitStatus) {
  const std::string secret = "change-me-16chars";
  // `out` and `err` are the full texts expected on the two streams, including their last line
  // break.
  struct Case {
    std::string reply, args;
    int exitCode;
    std::string out, err;
  };
  // Each reply passes through the built program, so these rows also cover what the plain functions
  // leave open: which stream a text goes to, the "parvalink-cli: " prefix and the process's exit
  // status. The row for code 10 also expects advice on the request id after the meaning, because
  // the command is a send.
  const Case cases[] = {
      {R"({"errcode":0,"height":42})", "height --coin LTC", 0, "{\"errcode\":0,\"height\":42}\n", ""},
      {R"({"errcode":0,"height":42})", "height --coin LTC --pretty", 0, "{\n  \"errcode\": 0,\n  \"height\": 42\n}\n",
       ""},
      {R"({"errcode":27,"mesage":"lite 获取已确认余额出错"})", "balance --coin LTC", 1,
       "{\"errcode\":27,\"mesage\":\"lite 获取已确认余额出错\"}\n",
       "parvalink-cli: gateway answered errcode 27: lite 获取已确认余额出错\nmeaning: reading the confirmed balance "
       "failed. "
       "The daemon refused the balance query or could not be reached; its reason is in the gateway's trace output.\n"},
      {"", "unspent --coin ZEC t1abc", 0, "", ""},
      {R"({"errcode":10,"msg":"结果未知,请先核对钱包再重试"})",
       "send --coin LTC --address a --amount 1 --request-id o-1", 4,
       "{\"errcode\":10,\"msg\":\"结果未知,请先核对钱包再重试\"}\n",
       "parvalink-cli: gateway answered errcode 10: 结果未知,请先核对钱包再重试\nmeaning: outcome unknown: check the "
       "wallet "
       "before retrying. A send under this request id is running, or reached the daemon and ended without an answer; "
       "nothing was sent now. The coins may have gone: do not send it again under a new request id. Repeating the "
       "same id later is safe (it answers 10 while the outcome is unknown, the first reply once it is known); look in "
       "the wallet for a transaction whose comment is the request id, and send under a new id only if there is "
       "none.\n"
       "the send under this request id may have "
       "been paid: check the wallet for it before sending again; repeating it with the same --request-id never pays "
       "twice\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Each case has its own gateway and port, and the destructor stops it at the end of the round.
    CannedGateway gateway(secret, c.reply);
    std::vector<std::string> args = words(c.args);
    // The port is known only now, so the URL is added to the words of the case.
    args.push_back("--url=http://127.0.0.1:" + std::to_string(gateway.port()));
    // The environment holds nothing but the secret, the same one the gateway checks with;
    // otherwise the answer would be code 3 instead of the canned reply.
    CliRun r = runCli(args, {"PARVALINK_SECRET=" + secret});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(gateway.lastHead().find("Content-Type: application/json"), std::string::npos);
  }
}

TEST(CliBinary, WrongSecretIsRefusedByTheGateway) {
  // The canned success is never sent here: the signatures differ, so the gateway answers with code
  // 3.
  CannedGateway gateway("right-secret", R"({"errcode":0,"height":1})");
  CliRun r = runCli({"height", "--coin", "BTC", "--url", "http://127.0.0.1:" + std::to_string(gateway.port())},
                    {"PARVALINK_SECRET=wrong-secret"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "parvalink-cli: gateway answered errcode 3: 无权限\nmeaning: no permission. The signature is missing or "
            "wrong (SHA-1 of the path, the timestamp and the shared secret), or the path is not one the gateway serves "
            "(then HTTP 404 when the signature is right).\n");
}

TEST(CliBinary, ClosedPortExitsThreeNamingTheUrl) {
  // Binding to port 0 and closing again yields a port number that was free a moment ago, so the
  // connection is refused rather than left to time out.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);  // nothing listens there now
  // `a` still holds the port that getsockname wrote, although the socket is closed.
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  CliRun r = runCli({"height", "--coin", "BTC", "--url", url}, {"PARVALINK_SECRET=x"});
  // Exit status 3 separates a gateway that cannot be reached from one that answered with an error,
  // which gives 1.
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "parvalink-cli: cannot reach " + url + ": connect: Connection refused\n");
}

// explain needs no gateway and no secret: an empty environment, and nothing listens anywhere.
TEST(CliBinary, ExplainPrintsMeaningsWithoutAGateway) {
  // `out` is the beginning of the expected output, while `err` is the whole text.
  struct Case {
    std::string args;
    int exitCode;
    std::string out, err;
  };
  // Without a coin, a code that differs between coins prints one line per meaning: 34 gives one
  // for BTC and BCC together and one for LTC. Code 3 likewise lists both signing schemes. A code
  // that the coin or the gateway does not send exits with 1 and names which of the two it was.
  const Case cases[] = {
      {"explain 5", 0,
       "5: service busy. The request bodies held in memory are at their limit ([limits] BodyBytesHeld); the body was "
       "not read and the connection was closed. Retry later.\n",
       ""},
      {"explain 3 --coin LTC", 0, "3: no permission. ", ""},
      {"explain 3", 0,
       "3: no permission. The signature is missing or wrong (SHA-1 of the path, the timestamp and the shared "
       "secret), or the path is not one the gateway serves (then HTTP 404 when the signature is right).\n"
       "3 (with --key-id): no permission. The keyed signature was refused: no key has the --key-id",
       ""},
      {"explain 35 --coin BCC", 0,
       "35 (BCC): bad input parameter. The broadcast's \"data\" is missing, not a text, or empty.\n", ""},
      {"explain 34", 0,
       "34 (BTC, BCC): sending the raw transaction failed. The daemon refused the broadcast or could not be reached; "
       "its reason is in the gateway's trace output.\n"
       "34 (LTC): bad input parameter. The broadcast's \"data\" is missing, not a text, or empty.\n",
       ""},
      {"explain 33 --coin ZEC", 1, "", "parvalink-cli: ZEC sends no errcode 33\n"},
      {"explain 21", 1, "", "parvalink-cli: the gateway sends no errcode 21\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CliRun r = runCli(words(c.args), {});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // Comparing the start is enough to pin the meaning while the longer explanations are not
    // repeated here in full.
    EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    EXPECT_EQ(r.err, c.err);
  }
  // A code that is no number is a usage error with status 2, unlike an unknown number, which is
  // well formed and gives 1.
  CliRun bad = runCli({"explain", "ten"}, {});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("explain needs a code"), std::string::npos) << bad.err;
}

// A usage error says its cause and where the help is, not the whole help.
TEST(CliBinary, UsageErrorsExitTwoAndHelpExitsZero) {
  // The first line parses correctly and fails for want of a secret, yet it is reported in the same
  // way as a parsing error. None of these runs needs a gateway, since they end before a connection
  // is made.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"height", "--coin", "BTC"}, "no signing secret: give --secret-file PATH or set PARVALINK_SECRET"},
      {{"height"}, "--coin BTC|BCC|LTC|ZEC is required"},
      {{"height", "--coin", "BTC", "--cert", "c.pem"}, "--cert applies to https:// URLs only"},
  };
  for (const auto& [args, cause] : cases) {
    CliRun r = runCli(args, {});
    EXPECT_EQ(r.exitCode, 2) << cause;
    EXPECT_EQ(r.err, "parvalink-cli: " + cause + "\nTry 'parvalink-cli --help'.\n");
    // Standard output stays empty, so a script that reads replies from it does not mistake an
    // error for one.
    EXPECT_EQ(r.out, "");
  }
  // Help asks for neither a coin nor a secret, and its text goes to standard output.
  CliRun help = runCli({"--help"}, {});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: parvalink-cli"), std::string::npos);
}

}  // namespace
