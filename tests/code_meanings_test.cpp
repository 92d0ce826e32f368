// The client's table of code meanings against what it describes: the code tables of docs/api.md
// (every documented code has a meaning and every meaning a documented code, with the same words),
// the front end's messages and each coin driver's error table with its own numbering.
#include "cli/code_meanings.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitcoin/bitcoin.h"
#include "bucash/bucash.h"
#include "frontend/err.h"
#include "lite/lite.h"
#include "zcash/zcash.h"

namespace {

const std::vector<std::string_view> kCoins = {"BTC", "BCC", "LTC", "ZEC"};

std::string trimmed(std::string s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The cells of a Markdown table row "| a | b |"; empty for a line that is not one.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  if (!line.starts_with('|')) return out;
  std::istringstream in(line.substr(1));
  for (std::string cell; std::getline(in, cell, '|');) out.push_back(trimmed(cell));
  return out;
}

bool isCode(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// The table rows of docs/api.md under the heading `heading`, up to the next heading; header and
// separator rows left out.
std::vector<std::vector<std::string>> tableUnder(const std::string& heading) {
  std::ifstream in(std::string(PARVALINK_SOURCE_DIR) + "/docs/api.md");
  EXPECT_TRUE(in) << "docs/api.md";
  std::vector<std::vector<std::string>> rows;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('#')) {
      if (inside) break;
      inside = line == heading;
      continue;
    }
    if (auto row = cells(line); inside && !row.empty() && isCode(row[0])) rows.push_back(row);
  }
  EXPECT_FALSE(rows.empty()) << "no code table under " << heading;
  return rows;
}

// The English in parentheses after a quoted message: `"无权限"` (no permission) -> "no permission".
std::string parenthesised(const std::string& cell) {
  size_t open = cell.find("` (");
  if (open == std::string::npos || !cell.ends_with(')')) return "";
  return cell.substr(open + 3, cell.size() - open - 4);
}

TEST(CodeMeanings, FrontEndCodesMatchTheDocumentedTable) {
  std::set<int> documented;
  for (const auto& row : tableUnder("### Front-end codes")) {
    int code = std::stoi(row[0]);
    documented.insert(code);
    auto rows = cli::meaningsOf(code, "");
    ASSERT_EQ(rows.size(), 1u) << "code " << code;
    EXPECT_TRUE(rows[0]->coins.empty()) << "code " << code << " is the front end's, for every coin";
    if (std::string english = parenthesised(row[1]); !english.empty()) {
      EXPECT_EQ(rows[0]->summary, english) << "code " << code;
    }
  }
  std::set<int> front;
  for (const cli::CodeMeaning& m : cli::codeMeanings())
    if (m.coins.empty()) front.insert(m.code);
  EXPECT_EQ(front, documented);
}

TEST(CodeMeanings, DriverCodesMatchTheDocumentedTablePerCoin) {
  // The coin columns of "| Code | Meaning | BTC | BCC | LTC | ZEC |"; "—" where a coin has no such code.
  std::map<std::string_view, std::set<int>> documented;
  for (const auto& row : tableUnder("## Error codes by coin")) {
    ASSERT_EQ(row.size(), 2 + kCoins.size()) << row[0];
    int code = std::stoi(row[0]);
    for (size_t c = 0; c < kCoins.size(); ++c) {
      if (row[2 + c] == "—") continue;
      documented[kCoins[c]].insert(code);
      auto rows = cli::meaningsOf(code, kCoins[c]);
      ASSERT_EQ(rows.size(), 1u) << "code " << code << " of " << kCoins[c];
      // The documented meaning cell names each coin's meaning ("BTC/BCC: …; LTC: …" where they differ).
      EXPECT_NE(row[1].find(rows[0]->summary), std::string::npos) << "code " << code << " of " << kCoins[c];
    }
  }
  for (std::string_view coin : kCoins) {
    std::set<int> known;
    for (const cli::CodeMeaning& m : cli::codeMeanings())
      if (!m.coins.empty() && cli::holdsFor(m, coin)) known.insert(m.code);
    known.insert(0);  // success, shared with the front end
    EXPECT_EQ(known, documented[coin]) << coin;
  }
}

TEST(CodeMeanings, EveryFrontEndMessageHasAMeaning) {
  for (int code = 0; code < 64; ++code) {
    bool sent = !service::errMsg(static_cast<service::FrontCode>(code)).empty();
    EXPECT_EQ(sent, cli::meaningsOf(code, "").size() == 1 && cli::meaningsOf(code, "")[0]->coins.empty())
        << "code " << code;
  }
}

// Each driver's error table, with the coin's own numbering, against the meanings of that coin; and
// one failure means the same on every coin, whatever number the coin gives it.
TEST(CodeMeanings, EveryDriverCodeHasTheSameMeaningUnderEachCoinsNumber) {
  const coin::CoinTable* tables[] = {&bitcoin::kTable, &bucash::kTable, &lite::kTable, &zcash::kTable};
  std::map<tmpl::DriverCode, std::string_view> summaryOf;
  for (const coin::CoinTable* table : tables) {
    SCOPED_TRACE(std::string(table->coinType));
    std::set<int> numbers;
    for (const tmpl::CodeText& e : table->codes.texts) {
      int number = table->codes.number(e.code);
      numbers.insert(number);
      auto rows = cli::meaningsOf(number, table->coinType);
      ASSERT_EQ(rows.size(), 1u) << "code " << number;
      auto first = summaryOf.emplace(e.code, rows[0]->summary).first;
      EXPECT_EQ(rows[0]->summary, first->second) << "code " << number;
    }
    for (const cli::CodeMeaning& m : cli::codeMeanings()) {
      if (!m.coins.empty() && cli::holdsFor(m, table->coinType)) {
        EXPECT_TRUE(numbers.contains(m.code)) << "code " << m.code << " has a meaning but no driver text";
      }
    }
  }
}

}  // namespace
