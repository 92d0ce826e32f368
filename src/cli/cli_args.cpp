/*
 * Turns the client's command line and environment into checked Options, and supplies the signing
 * secret, fresh request ids and the usage text. parseArgs first collects raw option values, then
 * checks them against tables built from the gateway's routes, and only then converts them into
 * fields. Later checks rely on earlier ones: certificate options need the parsed endpoint, and the
 * choice between transaction id and request id needs the request id already set. Failures come
 * back as a Result carrying the message, and the first one found ends the parse.
 */
#include "cli/cli_args.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "sends/request_id.h"
#include "signing/request_mac.h"
#include "template/routes.h"

namespace cli {

namespace {

using common::fail;

using OptionSet = std::set<std::string, std::less<>>;
using OptionTable = std::map<std::string, OptionSet, std::less<>>;

// The options each subcommand needs, from its route; positional arguments are handled apart.
// explain, which sends nothing, is the client's own.
const OptionTable& commandOptions() {
  // The lambda runs once, on the first call, and later calls return the same table. Indexing t
  // creates an entry even for a route with no required options, so the table also serves as the
  // list of known subcommands.
  static const OptionTable table = [] {
    OptionTable t{{"explain", {}}};
    for (const tmpl::Route& route : tmpl::kRoutes) {
      OptionSet& options = t[std::string(route.command)];
      tmpl::eachOption(route.options, [&](std::string_view name) { options.emplace(name); });
    }
    return t;
  }();
  return table;
}

// The optional options, and the subcommands whose routes take each.
const OptionTable& optionalOptions() {
  // Keyed the other way round from commandOptions(): option first, then the subcommands that take
  // it. An option in no route's optional list has no entry.
  static const OptionTable table = [] {
    OptionTable t;
    for (const tmpl::Route& route : tmpl::kRoutes)
      tmpl::eachOption(route.optionalOptions,
                       [&](std::string_view name) { t[std::string(name)].emplace(route.command); });
    return t;
  }();
  return table;
}

// Whether the route of `command` also takes `option`.
bool takesOptional(std::string_view option, const std::string& command) {
  auto optional = optionalOptions().find(option);
  return optional != optionalOptions().end() && optional->second.contains(command);
}

// Every valued option some subcommand needs or takes.
bool knownOption(std::string_view name) {
  // Asks only whether the name exists for some subcommand. parseArgs checks later whether it fits
  // the one given, so a misspelt option and a misplaced one get different messages.
  if (optionalOptions().contains(name)) return true;
  for (const auto& [command, options] : commandOptions())
    if (options.contains(name)) return true;
  return false;
}

// Valued options accepted with every subcommand that goes to the gateway. explain is checked apart
// and takes only --coin of these.
const std::set<std::string, std::less<>> kCommonValued{"--coin",   "--url",  "--secret-file", "--key-id",
                                                       "--cacert", "--cert", "--key"};
const std::set<std::string, std::less<>> kCoins{"BTC", "BCC", "LTC", "ZEC"};

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The match is exact and case-sensitive, so "btc" is refused.
common::Result<std::string> checkedCoin(const std::string& coin) {
  if (!kCoins.contains(coin)) return fail("--coin must be BTC, BCC, LTC or ZEC, not \"" + coin + "\"");
  return coin;
}

// explain CODE [--coin C]: nothing is sent, so nothing but the coin applies.
common::Result<Options> explainOptions(Options o, const std::map<std::string, std::string, std::less<>>& valued,
                                       const std::vector<std::string>& positional) {
  if (o.pretty) return fail("--pretty does not apply to explain");
  if (o.newRequestId) return fail("--new-request-id does not apply to explain");
  // Refuses even the common options such as --url, since no request is made.
  for (const auto& [name, value] : valued)
    if (name != "--coin") return fail(name + " does not apply to explain");
  if (positional.size() != 1) return fail("explain needs exactly one code, e.g. explain 27 --coin LTC");
  const std::string& text = positional[0];
  // The three checks cover different input: isDigits refuses a sign or empty text, ec reports a
  // number too large for the field, and end catches trailing text, as in "27x", where parsing
  // stops at the x.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), o.code);
  if (!isDigits(text) || ec != std::errc() || end != text.data() + text.size())
    return fail("explain needs a code as an unsigned number, not \"" + text + "\"");
  if (auto coin = valued.find("--coin"); coin != valued.end()) {
    auto checked = checkedCoin(coin->second);
    if (!checked) return fail(checked.error());
    o.coin = *checked;
  }
  return o;
}

// A plain unsigned decimal that fits in 64 bits, as the gateway reads its whole-number members.
common::Result<uint64_t> wholeNumber(std::string_view option, std::string_view what, const std::string& text) {
  // Refuses instead of wrapping: "18446744073709551616", one more than 64 bits can hold, sets ec
  // to out of range. Signs, spaces and empty text fail isDigits.
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (!isDigits(text) || ec != std::errc() || end != text.data() + text.size())
    return fail(std::string(option) + " needs " + std::string(what) + ", not \"" + text + "\"");
  return v;
}

common::Result<uint64_t> height(std::string_view option, const std::string& text) {
  return wholeNumber(option, "an unsigned block height", text);
}

// Digits with at most one decimal point: the form the gateway and the daemons agree on.
bool plainDecimal(std::string_view s) {
  // Splits at the first point, so in "1.2.3" the fraction is "2.3", which is not all digits, and
  // the text is refused. One side may be empty, so ".5" and "5." pass, but a lone "." does not.
  size_t dot = s.find('.');
  if (dot == std::string_view::npos) return isDigits(s);
  std::string_view whole = s.substr(0, dot), fraction = s.substr(dot + 1);
  return (whole.empty() || isDigits(whole)) && (fraction.empty() || isDigits(fraction)) &&
         !(whole.empty() && fraction.empty());
}

// Checks the characters only, in either case; empty text is refused.
bool hexText(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

common::Result<Endpoint> parseUrl(const std::string& url) {
  auto bad = [&](std::string why) { return fail("bad --url \"" + url + "\": " + why); };
  const bool tls = url.starts_with("https://");
  if (!tls && !url.starts_with("http://")) return bad("only http://host[:port] and https://host[:port] are supported");
  std::string rest = url.substr(tls ? 8 : 7);
  if (rest.ends_with('/')) rest.pop_back();
  // The gateway signs and routes by the path it sees, so a base path would break both.
  if (rest.find_first_of("/?#@") != std::string::npos) return bad("give only scheme, host and port");
  Endpoint e;
  e.url = url;
  e.tls = tls;
  if (tls) e.port = "443";
  std::string portText;
  if (rest.starts_with('[')) {
    size_t close = rest.find(']');
    if (close == std::string::npos) return bad("unclosed [ in the host");
    // The host is stored without its brackets. "[]" leaves it empty and is caught by the host
    // check below.
    e.host = rest.substr(1, close - 1);
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return bad("text after the host");
      portText = after.substr(1);
      if (portText.empty()) return bad("empty port");
    }
  } else {
    size_t colon = rest.rfind(':');
    // If the first and the last colon differ there are at least two, which means a bare IPv6
    // address whose port could not be told from its last group.
    if (colon != std::string::npos && rest.find(':') != colon) return bad("write an IPv6 host in brackets");
    // Without a colon the position is npos, and substr then takes the whole text as the host.
    e.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      portText = rest.substr(colon + 1);
      if (portText.empty()) return bad("empty port");
    }
  }
  if (e.host.empty()) return bad("no host");
  if (!portText.empty()) {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (!isDigits(portText) || ec != std::errc() || end != portText.data() + portText.size() || port == 0 ||
        port > 65535)
      return bad("port must be 1 to 65535");
    // Written back from the number, so "080" becomes "80".
    e.port = std::to_string(port);
  }
  return e;
}

// Works in two passes: the loop sorts arguments into the subcommand, positionals and raw values,
// and the rest validates them once the subcommand is known. Options may therefore stand before or
// after the subcommand.
common::Result<Options> parseArgs(const std::vector<std::string>& args, const Environment& env) {
  Options o;
  std::map<std::string, std::string, std::less<>> valued;  // option -> value, for the checks below
  std::vector<std::string> positional;
  bool optionsEnded = false;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The first argument without a leading "--" is the subcommand. After a bare "--" everything is
    // positional, so a subcommand placed there is not recognised as one.
    if (optionsEnded || !a.starts_with("--")) {
      if (o.command.empty() && !optionsEnded)
        o.command = a;
      else
        positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = a, value;
    bool inlineValue = false;
    // Splits at the first "=", so "--output=addr=0.5" gives the name "--output" and the value
    // "addr=0.5".
    if (size_t eq = a.find('='); eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    if (name == "--help") {
      // Returns before the coin, URL and subcommand are checked, so the caller must look at help
      // before it uses any other field.
      o.help = true;
      return o;
    }
    // Tested after the split, so "--secret=..." gets this explanation too and not "unknown
    // option".
    if (name == "--secret")
      return fail(
          "--secret is not accepted (other users can read command lines): use --secret-file PATH or "
          "the environment variable PARVALINK_SECRET");
    if (name == "--pretty" || name == "--new-request-id" || name == "--follow") {
      if (inlineValue) return fail(name + " takes no value");
      if (name == "--pretty")
        o.pretty = true;
      else if (name == "--follow")
        o.follow = true;
      else
        o.newRequestId = true;
      continue;
    }
    if (!kCommonValued.contains(name) && !knownOption(name)) return fail("unknown option " + name);
    if (!inlineValue) {
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      // Takes the next argument whatever it looks like and steps over it. "--coin --pretty" makes
      // "--pretty" the coin, which the coin check then refuses.
      value = args[++i];
    }
    // A batch's outputs, one option each, in order.
    if (name == "--output") {
      o.outputs.push_back(value);
      // Recorded here as well so that the checks on which options apply to the subcommand see it.
      // Those checks look only at the name; the values are read from o.outputs.
      valued[name] = value;
      continue;
    }
    // Refused so that neither value silently wins. --output is handled above because it may
    // repeat.
    if (valued.contains(name)) return fail(name + " given twice");
    valued[name] = value;
  }
  if (o.command.empty()) return fail("no subcommand given");
  auto command = commandOptions().find(o.command);
  if (command == commandOptions().end()) return fail("unknown subcommand \"" + o.command + "\"");
  // Leaves before the requirements for a coin and an endpoint, neither of which explain needs.
  if (o.command == "explain") return explainOptions(std::move(o), valued, positional);

  // The optional members: outside the table of required ones.
  if (o.newRequestId && !takesOptional("--new-request-id", o.command))
    return fail("--new-request-id does not apply to " + o.command);
  if (valued.contains("--request-id") && o.newRequestId) return fail("give --request-id or --new-request-id, not both");
  for (const auto& [name, value] : valued) {
    // An option passes if the route lists it as optional, if it is common to all requests, or if
    // the subcommand requires it. Any other is refused, not ignored, so a user is not misled into
    // thinking it took effect.
    if (takesOptional(name, o.command)) continue;
    if (!kCommonValued.contains(name) && !command->second.contains(name))
      return fail(name + " does not apply to " + o.command);
  }
  if (o.follow && !takesOptional("--follow", o.command)) return fail("--follow does not apply to " + o.command);
  // One event a line, as received: an indented one would span lines.
  if (o.pretty && o.command == "events") return fail("--pretty does not apply to events");
  for (const std::string& name : command->second)
    if (!valued.contains(name)) return fail(o.command + " needs " + name);

  auto coin = valued.find("--coin");
  if (coin == valued.end()) return fail("--coin BTC|BCC|LTC|ZEC is required");
  auto checked = checkedCoin(coin->second);
  if (!checked) return fail(checked.error());
  o.coin = *checked;

  // The option wins over the environment, which wins over the default. An empty environment value
  // counts as unset, but an empty --url goes to parseUrl and is refused.
  std::string url = std::string(kDefaultUrl);
  if (auto u = valued.find("--url"); u != valued.end())
    url = u->second;
  else if (env.url && !env.url->empty())
    url = *env.url;
  auto endpoint = parseUrl(url);
  if (!endpoint) return fail(endpoint.error());
  o.endpoint = *endpoint;
  if (auto ca = valued.find("--cacert"); ca != valued.end()) {
    // Over http there is no server certificate to verify, so the option is refused, not dropped.
    if (!o.endpoint.tls) return fail("--cacert applies to https:// URLs only");
    o.endpoint.caFile = ca->second;
  }

  // The environment's certificate is a default for https only: a shell that sets it for one
  // gateway can still reach another over http.
  auto fromOptionOrEnv = [&](const std::string& name, const std::optional<std::string>& fromEnv) {
    if (auto given = valued.find(name); given != valued.end()) return given->second;
    return o.endpoint.tls && fromEnv ? *fromEnv : std::string();
  };
  for (const char* name : {"--cert", "--key"})
    if (valued.contains(name) && !o.endpoint.tls) return fail(std::string(name) + " applies to https:// URLs only");
  o.endpoint.certFile = fromOptionOrEnv("--cert", env.cert);
  o.endpoint.keyFile = fromOptionOrEnv("--key", env.key);
  // Certificate and key must come together, though each may have its own source: --cert on the
  // command line with the key from the environment is a valid pair. Comparing the two empty()
  // results catches exactly one being missing.
  if (o.endpoint.certFile.empty() != o.endpoint.keyFile.empty())
    return fail(o.endpoint.certFile.empty() ? "--key needs --cert (or PARVALINK_CERT): the certificate it belongs to"
                                            : "--cert needs --key (or PARVALINK_KEY): the certificate's private key");

  if (auto f = valued.find("--secret-file"); f != valued.end()) o.secretFile = f->second;
  if (auto k = valued.find("--key-id"); k != valued.end()) {
    if (!auth::validKeyId(k->second))
      return fail("--key-id needs 1 to 64 characters of A-Z a-z 0-9 . _ : -, not \"" + k->second + "\"");
    o.keyId = k->second;
  }

  // Must run before the --txid check below, which looks at o.requestId to see whether an id was
  // given.
  if (auto id = valued.find("--request-id"); id != valued.end()) {
    if (!sends::validRequestId(id->second))
      return fail("--request-id needs 1 to 64 characters of A-Z a-z 0-9 . _ : -, not \"" + id->second + "\"");
    o.requestId = id->second;
  }
  // Cannot overwrite an id the user gave, because giving both options was refused above.
  if (o.newRequestId) o.requestId = generateRequestId();
  if (auto rate = valued.find("--feerate"); rate != valued.end()) {
    // Stricter than an amount: plainDecimal accepts ".5" and "5.", but a rate needs digits on both
    // sides of its point.
    if (!plainDecimal(rate->second) || rate->second.starts_with('.') || rate->second.ends_with('.'))
      return fail("--feerate needs a rate in sat/vB such as 12.5, not \"" + rate->second + "\"");
    o.feeRate = rate->second;
  }
  // Each option's value, whichever subcommand it came with: the checks above let it through only
  // for the subcommands whose routes take it.
  if (auto address = valued.find("--address"); address != valued.end()) {
    if (address->second.empty()) return fail("--address is empty");
    o.address = address->second;
  }
  if (auto amount = valued.find("--amount"); amount != valued.end()) {
    if (!plainDecimal(amount->second))
      return fail("--amount needs a decimal number such as 0.5, not \"" + amount->second + "\"");
    // Kept as the text given, so no digit is lost to floating-point conversion.
    o.amount = amount->second;
  }
  // A batch is its outputs: a subcommand that takes them needs one at least.
  if (o.outputs.empty() && takesOptional("--output", o.command))
    return fail(o.command + " needs at least one --output ADDRESS=AMOUNT");
  for (const std::string& out : o.outputs) {
    // Splits at the last "=", since an amount cannot contain one: "a=b=0.5" gives address "a=b"
    // and amount "0.5". Position 0 would mean an empty address.
    size_t eq = out.rfind('=');
    if (eq == std::string::npos || eq == 0 || !plainDecimal(out.substr(eq + 1)))
      return fail("--output needs ADDRESS=AMOUNT with a decimal amount such as addr=0.5, not \"" + out + "\"");
  }
  if (auto b = valued.find("--blocks"); b != valued.end()) {
    auto blocks = height("--blocks", b->second);
    // Replaces the message from height(), so text that is not a number and a number out of range
    // get the same answer. The failure test comes first, because *blocks may be read only on
    // success.
    if (!blocks || *blocks < 1 || *blocks > 1008) return fail("--blocks needs a whole number from 1 to 1008");
    o.blocks = *blocks;
  }
  // A transaction is named by its id or by the request id it was sent under, not both.
  if (takesOptional("--txid", o.command)) {
    auto txid = valued.find("--txid");
    // Compares "txid given" with "request id given". Equal means both or neither, and both cases
    // are errors. An id from --new-request-id would count as given.
    if ((txid != valued.end()) == !o.requestId.empty())
      return fail(o.command + " needs --request-id ID or --txid TXID, one of them");
    if (txid != valued.end()) {
      if (!hexText(txid->second)) return fail("--txid needs a transaction id in hex");
      o.txid = txid->second;
    }
  }
  // A whole-number option's value, when given, into its field; the first one that is not a
  // number is the one reported.
  auto readWholeNumber = [&](const std::string& option, std::string_view what, auto& into) -> common::Result<void> {
    // An option that is absent is not an error and leaves its field at the default.
    auto given = valued.find(option);
    if (given == valued.end()) return {};
    auto v = wholeNumber(option, what, given->second);
    if (!v) return fail(v.error());
    into = *v;
    return {};
  };
  // The braced list below runs every read, in order, before the loop looks at the results. Fields
  // after a bad number may therefore already be set, but the Options are dropped when the loop
  // returns the failure.
  constexpr std::string_view kHeight = "an unsigned block height";
  // The gateway checks the events' ranges and answers 6; here only that each is a number.
  for (auto read : {readWholeNumber("--from", kHeight, o.from), readWholeNumber("--to", kHeight, o.to),
                    readWholeNumber("--after", "an unsigned event seq", o.after),
                    readWholeNumber("--limit", "an unsigned number of events", o.limit),
                    readWholeNumber("--wait", "an unsigned number of seconds", o.waitSeconds)})
    if (!read) return fail(read.error());
  // Following without a wait would ask again at once, over and over, while nothing happens.
  if (o.follow && o.waitSeconds == 0u) return fail("--follow needs a --wait of 1 second or more");

  // Only these two subcommands take positional arguments. For any other, a stray word is an error
  // that names the first one.
  if (o.command == "unspent") {
    if (positional.empty()) return fail("unspent needs at least one address");
    o.addresses = positional;
  } else if (o.command == "broadcast") {
    if (positional.size() != 1) return fail("broadcast needs exactly one raw transaction in hex");
    if (!hexText(positional[0])) return fail("broadcast needs hexadecimal text");
    o.hex = positional[0];
  } else if (!positional.empty()) {
    return fail(o.command + " takes no argument \"" + positional[0] + "\"");
  }
  return o;
}

std::string generateRequestId() {
  // Four 32-bit values, each printed as eight hex digits with leading zeros, give an id of 32
  // characters, within the 64 allowed for --request-id. The buffer holds eight digits and the
  // terminating zero. Without the padding a small value would shorten the id.
  std::random_device device;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
    id += part;
  }
  return id;
}

// A secret file, once named, is the only source tried: if it cannot be read or is empty the call
// fails and does not fall back to the environment, which might hold a different secret. The
// environment's value is used as it stands, without trimming.
common::Result<std::string> resolveSecret(const Options& options, const Environment& env) {
  std::string secret;
  if (options.secretFile) {
    std::ifstream in(*options.secretFile, std::ios::binary);
    if (!in) return fail("cannot read --secret-file " + *options.secretFile);
    // Read in binary so the bytes arrive unchanged; the loop below then strips only trailing line
    // breaks. "abc\r\n" becomes "abc", while spaces and inner line breaks stay part of the secret.
    secret.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file written by an editor or echo ends with a line break that is not part of the secret.
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    if (secret.empty()) return fail("--secret-file " + *options.secretFile + " is empty");
    return secret;
  }
  if (env.secret && !env.secret->empty()) return *env.secret;
  return fail("no signing secret: give --secret-file PATH or set PARVALINK_SECRET");
}

// This text is written by hand, whereas the accepted options come from the routes, so a change to
// a route must be repeated here. The literal ends at the first closing parenthesis followed
// directly by a double quote, so that pair must not appear in the text.
std::string usageText() {
  return R"(usage: parvalink-cli SUBCOMMAND --coin BTC|BCC|LTC|ZEC [options]
       parvalink-cli explain CODE [--coin BTC|BCC|LTC|ZEC]

Sends one signed request to a parvalink gateway and prints its JSON reply; after an error reply
it prints the code's meaning in English on standard error.

subcommands:
  height                       current chain height        /parvalink/blockchain/height
  balance                      wallet balance              /parvalink/coinbalance
  send --address A --amount N  send N coins to A           /parvalink/sendcoins
       [--request-id ID | --new-request-id] [--feerate R]
                               pay at most once for ID (the gateway needs [sends] DbPath);
                               --new-request-id prints the id it made up before sending;
                               --feerate R pays R sat/vB (BTC, LTC)
  transinfo --from H --to H    wallet transactions         /parvalink/query/transinfo
  unspent ADDRESS...           unspent value per address   /parvalink/listunspent
  broadcast HEX                broadcast a signed raw tx   /parvalink/sendrawtransaction
  newaddress                   new receive address         /parvalink/createaddr
  sendmany --output ADDR=AMOUNT...                         /parvalink/sendmany
       [--request-id ID | --new-request-id] [--feerate R]
                               pay every output in one transaction; --output once per
                               output, in order
  sendstatus --request-id ID   what became of a send       /parvalink/sendstatus
  estimatefee [--blocks N]     the daemon's fee rate for a /parvalink/estimatefee
                               confirmation within N blocks (1-1008, default 6)
  bumpfee (--request-id ID | --txid TXID) [--feerate R]    /parvalink/bumpfee
                               replace an unconfirmed send by one with a higher fee
  events [--after N] [--limit N] [--wait S] [--follow]
                               wallet events after seq N   /parvalink/events
                               (one event JSON a line; the gateway needs [events]); --wait lets
                               the gateway wait up to S seconds (0-60) for the next one, and
                               --follow asks again from each reply's "next" until interrupted
                               (waiting 30 s a request unless --wait says otherwise)
  explain CODE [--coin C]      what an errcode means, in English; sends nothing. The front
                               end's codes (0-20) are the same for every coin, the drivers'
                               (22-44) per coin: without --coin each coin's meaning is listed

options:
  --coin C          coin type, required: BTC, BCC, LTC or ZEC
  --url U           gateway address, http://host[:port] or https://host[:port] (IPv6 as
                    http://[::1]:8080); default $PARVALINK_URL, else http://127.0.0.1:8080.
                    https verifies the gateway's certificate and host name, always
  --cacert F        https: trust the CA certificates in PEM file F instead of the system's
  --cert F --key K  https: show the client certificate in PEM file F (its chain after it) and
                    its private key in PEM file K to a gateway that asks for one (mutual TLS);
                    default $PARVALINK_CERT and $PARVALINK_KEY
  --secret-file F   read the signing secret from file F (trailing line breaks dropped);
                    without it the secret comes from $PARVALINK_SECRET. There is no --secret
                    option: other users can read a command line.
  --key-id ID       sign with the gateway's keyed scheme as client key ID (HMAC-SHA256 over
                    the method, path, time, a fresh nonce and the body, in X-Parvalink-*
                    headers); the secret is that key's. Without it, the SHA-1 "signature".
  --pretty          indent the reply; members keep the order the gateway sent them in and
                    numbers keep their digits
  --help            this text

--amount, --output's amounts and --feerate are sent as JSON texts ("0.5"), --from/--to and
--blocks as JSON numbers ("starth"/"endh", "blocks").

exit status:
  0  the reply's errcode is 0, or the reply is empty (LTC/ZEC unspent, ZEC broadcast)
  1  the gateway answered an error (errcode, message and meaning on standard error) or no
     JSON; for explain, the gateway sends no such code (for that coin)
  2  usage error, or no signing secret
  3  the gateway could not be reached
  4  the send is in doubt (errcode 10): it may have been paid. Check the wallet before
     retrying; a retry with the same request id is never paid twice, so repeating that exact
     command is safe and answers the same once the first send has ended
)";
}

}  // namespace cli
