// The English meaning of every errcode the gateway sends, as one table: the client prints a row
// after an error reply and for `parvalink-cli explain`, and the tests hold the same rows against
// docs/api.md's code tables.
//
// The rows are compiled in from the gateway's own tables. The front end's codes (0-20) mean the
// same for every coin (frontend/err.h). The drivers' codes (22-44) are per coin: their words are
// the drivers' table (template/driver_codes.h), their numbers and the coins that send them each
// coin's codes (src/<coin>/<coin>_codes.h). Litecoin has no unspent listing, so its broadcast codes
// are one lower than Bitcoin's, and Zcash sends none of 33-35. A code therefore has one row per
// meaning, naming the coins it holds for.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct CodeMeaning {
  int code;
  std::string_view coins;    // the coins whose drivers send it so, e.g. "BTC BCC"; empty: the front end's, any coin
  std::string_view summary;  // a few words, as the code tables of docs/api.md give them
  std::string_view detail;   // what happened and what to do, in sentences
};

// How the request was signed: the body's SHA-1 signature, or the keyed HMAC (--key-id). A few
// front-end codes have other causes under each.
enum class Signing { Body, Keyed };

// Every row, by code.
std::span<const CodeMeaning> codeMeanings();

// True when `coins` of a row names `coin` (a front-end row names every coin).
bool holdsFor(const CodeMeaning& meaning, std::string_view coin);

// The rows of `code`: for `coin` at most one; for an empty coin every row of the code.
std::vector<const CodeMeaning*> meaningsOf(int code, std::string_view coin);

// "meaning: <summary>. <detail>\n" for the code of a reply from `coin` to a request signed with
// `signing` (the keyed scheme's own row where it has one); "" when the code has no row, or has rows
// for several coins and `coin` is empty.
std::string meaningLine(int code, std::string_view coin, Signing signing = Signing::Body);

// The keyed scheme's own row for a front-end `code`, or null when its meaning is the same under
// both schemes.
const CodeMeaning* keyedMeaning(int code);

// What `parvalink-cli explain` prints: one line per row, "<code>[ (<coins>)]: <summary>. <detail>",
// the coins being `coin` when given, else the row's, and then the keyed scheme's own row as
// "<code> (with --key-id): …"; "" when there is none (for that coin).
std::string explainText(int code, std::string_view coin);

}  // namespace cli
