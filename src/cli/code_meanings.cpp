#include "cli/code_meanings.h"

#include <algorithm>
#include <array>

#include "frontend/err.h"

namespace cli {

namespace {

constexpr std::string_view kAllCoins = "BTC BCC LTC ZEC";

// The drivers never pass the daemon's own reason to the client; operators find it in the gateway's
// trace output, so the daemon-facing rows say where to look.
constexpr CodeMeaning kDriverMeanings[] = {
    {22, kAllCoins, "wallet information query failed", "Not sent by any operation."},
    {23, kAllCoins, "internal error",
     "A daemon answer could not be used or the reply could not be written; for a BTC address also no usable "
     "extended public key, an index store failure, a refused watch-only import or the end of the index range. "
     "The reason is in the gateway's trace output."},
    {24, kAllCoins, "reading transaction information failed",
     "The daemon refused the transaction listing or could not be reached; its reason is in the gateway's trace "
     "output."},
    {25, kAllCoins, "transfer amount not acceptable",
     "\"amount\" is missing, empty or not a JSON string (send it as text, e.g. \"0.5\"); nothing was sent."},
    {26, kAllCoins, "sending coins failed",
     "The address is missing or empty, or the daemon refused the send (funds, address, amount, a locked wallet) "
     "or could not be reached; its reason is in the gateway's trace output. For a send without a request id "
     "whose request reached the daemon and whose answer was lost, the coins may or may not have gone (the trace "
     "output then says so): check the wallet before retrying."},
    {27, kAllCoins, "reading the confirmed balance failed",
     "The daemon refused the balance query or could not be reached; its reason is in the gateway's trace output."},
    {28, kAllCoins, "reading the unconfirmed balance failed",
     "The daemon refused the unconfirmed balance query or could not be reached; its reason is in the gateway's "
     "trace output."},
    {29, kAllCoins, "getting an address failed",
     "The daemon's wallet gave no new address; its reason is in the gateway's trace output."},
    {30, kAllCoins, "getting a private key failed",
     "The daemon gave no private key for the new address (a locked wallet, for example); its reason is in the "
     "gateway's trace output."},
    {31, kAllCoins, "reading the current chain height failed",
     "The daemon refused the block count or could not be reached; its reason is in the gateway's trace output."},
    {32, kAllCoins, "reading block chain information failed",
     "A block's hash, time or height could not be read, or the daemon's block count is 0; its reason is in the "
     "gateway's trace output."},
    {33, "BTC BCC", "reading unspent outputs failed",
     "\"address\" is missing, not a list, or holds an element that is neither a text nor null; or the daemon "
     "refused the listing (its reason is in the gateway's trace output)."},
    {33, "LTC", "sending the raw transaction failed",
     "The daemon refused the broadcast or could not be reached; its reason is in the gateway's trace output."},
    {34, "BTC BCC", "sending the raw transaction failed",
     "The daemon refused the broadcast or could not be reached; its reason is in the gateway's trace output."},
    {34, "LTC", "bad input parameter", "The broadcast's \"data\" is missing, not a text, or empty."},
    {35, "BTC BCC", "bad input parameter", "The broadcast's \"data\" is missing, not a text, or empty."},
    {36, kAllCoins, "fee rate per request not supported",
     "The request names a \"feerate\" on a coin whose daemon takes no fee rate per send (BCC, ZEC; BTC and LTC "
     "never answer it); nothing was sent. Send without \"feerate\": the wallet's configured fee applies."},
    {37, kAllCoins, "reading the send's transaction failed",
     "The send under the request id was paid, and the daemon refused to show its transaction or could not be "
     "reached; its reason is in the gateway's trace output. Ask again later: nothing is sent by a status query."},
    {38, kAllCoins, "confirmation target not acceptable",
     "\"blocks\" is not a whole JSON number from 1 to 1008; the daemon was not asked."},
    {39, kAllCoins, "no fee estimate",
     "The daemon has no fee estimate yet (a node that has seen too few blocks and transactions, or a test "
     "network); the daemon's words are in the gateway's trace output. The gateway never makes a rate up: choose "
     "one yourself or ask later."},
    {40, kAllCoins, "estimating the fee failed",
     "The daemon refused the fee estimate or could not be reached; its reason is in the gateway's trace output."},
    {41, kAllCoins, "fee bumping not supported",
     "The coin has no replace-by-fee (BCC, ZEC; BTC and LTC never answer it); the daemon was not asked."},
    {42, kAllCoins, "nothing to bump",
     "The request id has no paid send on this coin (its state is in doubt, failed or unknown: ask sendstatus), "
     "or neither \"requestid\" nor a \"transactionid\" text was given; nothing was changed."},
    {43, kAllCoins, "bumping the fee failed",
     "The daemon refused the bump (already confirmed or replaced, not marked replaceable, funds, a fee rate too "
     "low) or could not be reached; its reason is in the gateway's trace output. The original stays as it was."},
    {44, kAllCoins, "replacement not accepted",
     "The daemon answered the bump, but its mempool does not hold the replacement (a Litecoin node without "
     "-mempoolreplacement=1 keeps the original): the original is still the one that may confirm. The daemon's "
     "view is in the gateway's trace output."},
};

// The front end's codes, the same for every coin, from the gateway's own table; then the drivers'.
constexpr auto kMeanings = [] {
  std::array<CodeMeaning, std::size(service::kFrontCodes) + std::size(kDriverMeanings)> all{};
  size_t at = 0;
  for (const service::FrontCodeRow& row : service::kFrontCodes)
    all[at++] = {static_cast<int>(row.code), "", row.name, row.meaning};
  for (const CodeMeaning& row : kDriverMeanings) all[at++] = row;
  return all;
}();

// Front-end codes whose causes differ for a request signed with the keyed scheme (--key-id); the
// summary stays the code's.
constexpr CodeMeaning kKeyedMeanings[] = {
    {3, "", "no permission",
     "The keyed signature was refused: no key has the --key-id, an X-Parvalink-* header is missing or malformed, "
     "the timestamp is outside the gateway's window ([auth] WindowSeconds; check the clock), the nonce was used "
     "before, the HMAC does not match (a wrong secret for the key), or the key's Paths or Coins do not hold this "
     "path or coin. The service log names the cause."},
};

std::string commaSeparated(std::string_view coins) {
  std::string out;
  for (char c : coins) {
    if (c == ' ') out += ',';
    out += c;
  }
  return out;
}

std::string sentence(const CodeMeaning& m) { return std::string(m.summary) + ". " + std::string(m.detail); }

}  // namespace

std::span<const CodeMeaning> codeMeanings() { return kMeanings; }

bool holdsFor(const CodeMeaning& meaning, std::string_view coin) {
  if (meaning.coins.empty()) return true;
  for (size_t at = 0; at < meaning.coins.size();) {
    size_t end = std::min(meaning.coins.find(' ', at), meaning.coins.size());
    if (meaning.coins.substr(at, end - at) == coin) return true;
    at = end + 1;
  }
  return false;
}

std::vector<const CodeMeaning*> meaningsOf(int code, std::string_view coin) {
  std::vector<const CodeMeaning*> out;
  for (const CodeMeaning& m : kMeanings)
    if (m.code == code && (coin.empty() || holdsFor(m, coin))) out.push_back(&m);
  return out;
}

const CodeMeaning* keyedMeaning(int code) {
  for (const CodeMeaning& m : kKeyedMeanings)
    if (m.code == code) return &m;
  return nullptr;
}

std::string meaningLine(int code, std::string_view coin, Signing signing) {
  if (const CodeMeaning* keyed = keyedMeaning(code); keyed && signing == Signing::Keyed)
    return "meaning: " + sentence(*keyed) + "\n";
  auto rows = meaningsOf(code, coin);
  if (rows.size() != 1) return "";
  return "meaning: " + sentence(*rows.front()) + "\n";
}

std::string explainText(int code, std::string_view coin) {
  std::string out;
  for (const CodeMeaning* m : meaningsOf(code, coin)) {
    out += std::to_string(code);
    if (!m->coins.empty()) out += " (" + (coin.empty() ? commaSeparated(m->coins) : std::string(coin)) + ")";
    out += ": " + sentence(*m) + "\n";
  }
  if (const CodeMeaning* keyed = keyedMeaning(code); keyed && !out.empty())
    out += std::to_string(code) + " (with --key-id): " + sentence(*keyed) + "\n";
  return out;
}

}  // namespace cli
