// listing_decode FILE [ROUNDS]
//
// One daemon listunspent reply (FILE, as the daemon sends its body) decoded in this process, each
// way timed over ROUNDS rounds (default 5; the best round is shown) in the same run: the
// gateway's streamed decoding (the bytes fed in 64 KiB pieces, as the socket delivers them, into
// per-address totals; each output read straight from its text where it can be), the same
// streamed reading with every output read by RapidJSON's reader on the reader's thread and
// decoded from a Value (the way before), the whole-reply decoding (the body parsed into one
// document, then decoded), and simdjson's own parse of the same bytes (its DOM parser, and its
// On-Demand API walking every output's address and amount). Prints one line per way: MB/s and
// the ratio to simdjson's DOM parse. Built by scripts/bench.sh --big only where simdjson is
// installed.
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "coin/streamed_listings.h"
#include "coin/wallet_api.h"
#include "common/json_stream.h"

namespace {

double bestSeconds(int rounds, const std::function<size_t()>& run, size_t& check) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    check = run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: listing_decode FILE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string body = ss.str();
  const double mb = body.size() / 1e6;

  size_t n = 0;
  const double streamed = bestSeconds(
      rounds,
      [&] {
        coin::UnspentTotals sink;
        for (size_t at = 0; at < body.size(); at += 65536) sink.take(std::string_view(body).substr(at, 65536));
        auto r = coin::unspentFromStream(sink, "");
        return r ? r->size() : 0;
      },
      n);
  const size_t streamedAddresses = n;
  const double rapidOnly = bestSeconds(
      rounds,
      [&] {
        std::vector<std::pair<std::string, double>> totals;
        std::unordered_map<std::string, size_t> index;
        common::json::ListingReader reader(
            common::json::ListingShape{{"result"}, {{"error", "id"}}},
            [&](const common::json::Value& item) -> common::Result<void> {
              coin::UnspentInfo u;
              if (auto r = coin::decode(item, u); !r) return r;
              auto [at, added] = index.try_emplace(u.Address, totals.size());
              if (added) totals.emplace_back(u.Address, 0.0);
              totals[at->second].second += u.Amount;
              return {};
            },
            [&] {
              totals.clear();
              index.clear();
            });
        for (size_t at = 0; at < body.size(); at += 65536) reader.feed(std::string_view(body).substr(at, 65536));
        return reader.finish() && reader.listError() ? totals.size() : 0;
      },
      n);
  const double whole = bestSeconds(
      rounds,
      [&] {
        auto r = coin::unspentFromWhole(body, "");
        return r ? r->size() : 0;
      },
      n);
  simdjson::dom::parser dom;
  const double simdDom = bestSeconds(
      rounds,
      [&] {
        simdjson::dom::element doc;
        if (dom.parse(body).get(doc)) return size_t{0};
        simdjson::dom::array list;
        if (doc["result"].get(list)) return size_t{0};
        return list.size();
      },
      n);
  const size_t outputs = n;
  simdjson::ondemand::parser od;
  simdjson::padded_string padded(body);
  const double simdOnDemand = bestSeconds(
      rounds,
      [&] {
        size_t count = 0;
        auto doc = od.iterate(padded);
        for (auto item : doc["result"].get_array()) {
          std::string_view address;
          double amount = 0;
          if (item["address"].get_string().get(address) || item["amount"].get_double().get(amount)) return size_t{0};
          ++count;
        }
        return count;
      },
      n);

  std::printf("listing %.1f MB, %zu outputs, %zu addresses\n", mb, outputs, streamedAddresses);
  auto row = [&](const char* what, double s) {
    std::printf("%-44s %8.0f MB/s  %5.2fx simdjson DOM\n", what, mb / s, simdDom / s);
  };
  row("streamed decode into totals (the gateway's)", streamed);
  row("streamed, every output by RapidJSON (before)", rapidOnly);
  row("whole-reply decode (the earlier way)", whole);
  row("simdjson DOM parse", simdDom);
  row("simdjson On-Demand, address and amount", simdOnDemand);
  return 0;
}
