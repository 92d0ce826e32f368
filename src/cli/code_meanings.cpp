#include "cli/code_meanings.h"

#include <algorithm>
#include <array>
#include <utility>

#include "bitcoin/bitcoin_codes.h"
#include "bucash/bucash_codes.h"
#include "frontend/err.h"
#include "lite/lite_codes.h"
#include "template/driver_codes.h"
#include "zcash/zcash_codes.h"

// The client is built without Boost (CMakeLists.txt): a Boost header reached through one of the
// gateway's headers stops the build here rather than growing the client.
#ifdef BOOST_VERSION
#error "parvalink-cli is built without Boost"
#endif

namespace cli {

namespace {

// The coins in the order the client lists them.
constexpr const tmpl::CoinCodes* kCoins[] = {&bitcoin::kCodes, &bucash::kCodes, &lite::kCodes, &zcash::kCodes};
constexpr size_t kCoinCount = std::size(kCoins);
using CoinSet = unsigned;  // bit i: kCoins[i]

// The names of each set of coins, space-separated in kCoins' order ("BTC BCC"), for the rows'
// `coins` to point into: room for a three-letter coin type and a blank each (a longer one does not
// compile).
struct CoinNames {
  std::array<char, 4 * kCoinCount> text{};
  size_t size = 0;
};
constexpr auto kCoinNames = [] {
  std::array<CoinNames, size_t{1} << kCoinCount> all{};
  for (CoinSet set = 0; set < all.size(); ++set)
    for (size_t c = 0; c < kCoinCount; ++c) {
      if (!(set & (1u << c))) continue;
      if (all[set].size) all[set].text[all[set].size++] = ' ';
      for (char ch : kCoins[c]->coinType) all[set].text[all[set].size++] = ch;
    }
  return all;
}();
constexpr std::string_view coinNames(CoinSet set) { return {kCoinNames[set].text.data(), kCoinNames[set].size}; }

// The drivers' rows: for each failure, one row per number that the coins sending it give it,
// naming those coins; `visit` is called with each in the failures' order.
template <typename Visit>
constexpr void eachDriverMeaning(Visit visit) {
  for (const tmpl::DriverCodeRow& row : tmpl::kDriverCodes) {
    CoinSet done = 0;
    for (size_t c = 0; c < kCoinCount; ++c) {
      if (done & (1u << c) || !kCoins[c]->sends(row.code)) continue;
      const int number = kCoins[c]->number(row.code);
      CoinSet same = 0;
      for (size_t other = c; other < kCoinCount; ++other)
        if (kCoins[other]->sends(row.code) && kCoins[other]->number(row.code) == number) same |= 1u << other;
      done |= same;
      visit(CodeMeaning{number, coinNames(same), row.summary, row.meaning});
    }
  }
}

constexpr size_t driverMeaningCount() {
  size_t count = 0;
  eachDriverMeaning([&](const CodeMeaning&) { ++count; });
  return count;
}

// In number order; stable, so that within a number the coins that give a failure its default
// number come first.
constexpr auto kDriverMeanings = [] {
  std::array<CodeMeaning, driverMeaningCount()> rows{};
  size_t count = 0;
  eachDriverMeaning([&](const CodeMeaning& m) { rows[count++] = m; });
  for (size_t i = 1; i < rows.size(); ++i)
    for (size_t j = i; j > 0 && rows[j - 1].code > rows[j].code; --j) std::swap(rows[j - 1], rows[j]);
  return rows;
}();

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
