// The drivers' codes as one compile-time table: by what failed, the number most coins give it, the
// few English words docs/api.md's tables give it and what it means to a client; and each coin's
// codes as data, the reply texts it sends and the numbers it gives otherwise. Plain data without
// Boost, so that the drivers answer from it and the client (parvalink-cli) explains from the same
// rows.
#pragma once

#include <span>
#include <string_view>

namespace tmpl {

// The driver codes by what failed. The value is the number a client reads from Bitcoin, Bitcoin
// Cash and Zcash; a coin may number a code otherwise (Litecoin has no unspent listing, so its
// raw-broadcast and parameter codes are one lower).
enum class DriverCode : int {
  Success = 0,
  WalletInfo = 22,
  Internal = 23,         // a daemon answer that cannot be used, a reply that cannot be written
  TransactionInfo = 24,  // the transaction listing
  IllegalAmount = 25,
  SendCoins = 26,
  ConfirmedBalance = 27,
  UnconfirmedBalance = 28,
  NewAddress = 29,
  PrivateKey = 30,
  BlockCount = 31,
  BlockInfo = 32,  // a block's hash, time or height
  ListUnspent = 33,
  RawTransaction = 34,      // the daemon refused the broadcast or could not be reached
  BadParameter = 35,        // the broadcast's "data" is empty
  FeeRateUnsupported = 36,  // a request's "feerate" on a coin whose daemon takes no fee rate per send
  SendStatus = 37,          // a sent send's transaction could not be read
  EstimateBlocks = 38,      // "blocks" is not a whole number from 1 to 1008
  NoFeeEstimate = 39,       // the daemon has no fee estimate (a fresh node, regtest)
  FeeEstimate = 40,         // the daemon refused the estimate or could not be reached
  NoReplaceByFee = 41,      // a fee bump on a coin without replace-by-fee
  NothingToBump = 42,       // no paid send under the request id, or no transaction named
  BumpFee = 43,             // the daemon refused the bump or could not be reached
  NotReplaced = 44,         // the daemon answered the bump but its mempool does not hold the replacement
};

// The number of `code` on a coin that does not renumber it.
constexpr int defaultNumber(DriverCode code) { return static_cast<int>(code); }

struct DriverCodeRow {
  DriverCode code;
  std::string_view summary;  // a few English words, as docs/api.md's code table gives them
  std::string_view meaning;  // what happened and what to do, in English sentences, for the client
};

// One row per failure, in code order. Success is the front end's 0 and has none. The drivers never
// pass the daemon's own reason to the client; operators find it in the gateway's trace output, so
// the daemon-facing rows say where to look.
inline constexpr DriverCodeRow kDriverCodes[] = {
    {DriverCode::WalletInfo, "wallet information query failed", "Not sent by any operation."},
    {DriverCode::Internal, "internal error",
     "A daemon answer could not be used or the reply could not be written; for a BTC address also no usable "
     "extended public key, an index store failure, a refused watch-only import or the end of the index range. "
     "The reason is in the gateway's trace output."},
    {DriverCode::TransactionInfo, "reading transaction information failed",
     "The daemon refused the transaction listing or could not be reached; its reason is in the gateway's trace "
     "output."},
    {DriverCode::IllegalAmount, "transfer amount not acceptable",
     "\"amount\" is missing, empty or not a JSON string (send it as text, e.g. \"0.5\"); nothing was sent."},
    {DriverCode::SendCoins, "sending coins failed",
     "The address is missing or empty, or the daemon refused the send (funds, address, amount, a locked wallet) "
     "or could not be reached; its reason is in the gateway's trace output. For a send without a request id "
     "whose request reached the daemon and whose answer was lost, the coins may or may not have gone (the trace "
     "output then says so): check the wallet before retrying."},
    {DriverCode::ConfirmedBalance, "reading the confirmed balance failed",
     "The daemon refused the balance query or could not be reached; its reason is in the gateway's trace output."},
    {DriverCode::UnconfirmedBalance, "reading the unconfirmed balance failed",
     "The daemon refused the unconfirmed balance query or could not be reached; its reason is in the gateway's "
     "trace output."},
    {DriverCode::NewAddress, "getting an address failed",
     "The daemon's wallet gave no new address; its reason is in the gateway's trace output."},
    {DriverCode::PrivateKey, "getting a private key failed",
     "The daemon gave no private key for the new address (a locked wallet, for example); its reason is in the "
     "gateway's trace output."},
    {DriverCode::BlockCount, "reading the current chain height failed",
     "The daemon refused the block count or could not be reached; its reason is in the gateway's trace output."},
    {DriverCode::BlockInfo, "reading block chain information failed",
     "A block's hash, time or height could not be read, or the daemon's block count is 0; its reason is in the "
     "gateway's trace output."},
    {DriverCode::ListUnspent, "reading unspent outputs failed",
     "\"address\" is missing, not a list, or holds an element that is neither a text nor null; or the daemon "
     "refused the listing (its reason is in the gateway's trace output)."},
    {DriverCode::RawTransaction, "sending the raw transaction failed",
     "The daemon refused the broadcast or could not be reached; its reason is in the gateway's trace output."},
    {DriverCode::BadParameter, "bad input parameter", "The broadcast's \"data\" is missing, not a text, or empty."},
    {DriverCode::FeeRateUnsupported, "fee rate per request not supported",
     "The request names a \"feerate\" on a coin whose daemon takes no fee rate per send (BCC, ZEC; BTC and LTC "
     "never answer it); nothing was sent. Send without \"feerate\": the wallet's configured fee applies."},
    {DriverCode::SendStatus, "reading the send's transaction failed",
     "The send under the request id was paid, and the daemon refused to show its transaction or could not be "
     "reached; its reason is in the gateway's trace output. Ask again later: nothing is sent by a status query."},
    {DriverCode::EstimateBlocks, "confirmation target not acceptable",
     "\"blocks\" is not a whole JSON number from 1 to 1008; the daemon was not asked."},
    {DriverCode::NoFeeEstimate, "no fee estimate",
     "The daemon has no fee estimate yet (a node that has seen too few blocks and transactions, or a test "
     "network); the daemon's words are in the gateway's trace output. The gateway never makes a rate up: choose "
     "one yourself or ask later."},
    {DriverCode::FeeEstimate, "estimating the fee failed",
     "The daemon refused the fee estimate or could not be reached; its reason is in the gateway's trace output."},
    {DriverCode::NoReplaceByFee, "fee bumping not supported",
     "The coin has no replace-by-fee (BCC, ZEC; BTC and LTC never answer it); the daemon was not asked."},
    {DriverCode::NothingToBump, "nothing to bump",
     "The request id has no paid send on this coin (its state is in doubt, failed or unknown: ask sendstatus), "
     "or neither \"requestid\" nor a \"transactionid\" text was given; nothing was changed."},
    {DriverCode::BumpFee, "bumping the fee failed",
     "The daemon refused the bump (already confirmed or replaced, not marked replaceable, funds, a fee rate too "
     "low) or could not be reached; its reason is in the gateway's trace output. The original stays as it was."},
    {DriverCode::NotReplaced, "replacement not accepted",
     "The daemon answered the bump, but its mempool does not hold the replacement (a Litecoin node without "
     "-mempoolreplacement=1 keeps the original): the original is still the one that may confirm. The daemon's "
     "view is in the gateway's trace output."},
};

// The row of `code`, or nullptr (Success).
constexpr const DriverCodeRow* driverCodeRow(DriverCode code) {
  for (const DriverCodeRow& row : kDriverCodes)
    if (row.code == code) return &row;
  return nullptr;
}

// A coin's reply text for a code.
struct CodeText {
  DriverCode code;
  std::string_view text;
};

// A code that a coin numbers otherwise than its default number.
struct CodeNumber {
  DriverCode code;
  int number;
};

// One coin's codes: those it sends, each with the text its reply carries, and its own numbering.
// Each coin folder defines its table (src/<coin>/<coin>_codes.h).
struct CoinCodes {
  std::string_view coinType;                    // "BTC", "BCC", "LTC", "ZEC"
  std::span<const CodeText> texts;              // every code the coin sends, Success included
  std::span<const CodeNumber> renumbered = {};  // most coins: none

  // The text of `code`, or nullptr for a code the coin does not send.
  constexpr const CodeText* find(DriverCode code) const {
    for (const CodeText& t : texts)
      if (t.code == code) return &t;
    return nullptr;
  }
  constexpr bool sends(DriverCode code) const { return find(code) != nullptr; }
  // What the client reads for `code` from this coin.
  constexpr int number(DriverCode code) const {
    for (const CodeNumber& n : renumbered)
      if (n.code == code) return n.number;
    return defaultNumber(code);
  }
};

}  // namespace tmpl
