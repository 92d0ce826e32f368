// The worked examples of the keyed request signature and of the webhook signature in docs/api.md,
// recomputed from the document itself: every block a client or receiver author would copy must be
// what the gateway and its client compute.
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/request_builder.h"
#include "events/event.h"
#include "events/webhook.h"
#include "signing/request_mac.h"

namespace {

std::string readDoc() {
  std::ifstream in(PARVALINK_API_DOC);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The contents of the fenced blocks after `heading`, up to the next heading of any level, without
// their final line feed.
std::vector<std::string> blocksAfter(const std::string& doc, const std::string& heading) {
  std::vector<std::string> blocks;
  size_t at = doc.find("\n" + heading + "\n");
  if (at == std::string::npos) return blocks;
  std::istringstream lines(doc.substr(at + heading.size() + 2));
  std::string line, block;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!inside && line.starts_with("#")) break;
    if (line.starts_with("```")) {
      if (inside) {
        if (!block.empty()) block.pop_back();
        blocks.push_back(block);
        block.clear();
      }
      inside = !inside;
      continue;
    }
    if (inside) block += line + "\n";
  }
  return blocks;
}

// A worked example's inputs: "name  value" lines, the name possibly of two words; a line without
// the two-blank gap fails the test and is left out.
std::map<std::string, std::string> namedInputs(const std::string& block) {
  std::map<std::string, std::string> in;
  std::istringstream inputs(block);
  for (std::string line; std::getline(inputs, line);) {
    size_t gap = line.find("  ");
    EXPECT_NE(gap, std::string::npos) << line;
    if (gap != std::string::npos) in[line.substr(0, gap)] = line.substr(line.find_first_not_of(' ', gap));
  }
  return in;
}

TEST(KeyedSignatureDoc, TheWorkedExampleIsWhatTheCodeComputes) {
  const std::string doc = readDoc();
  ASSERT_FALSE(doc.empty()) << PARVALINK_API_DOC;
  auto blocks = blocksAfter(doc, "#### Worked example of the keyed signature");
  ASSERT_EQ(blocks.size(), 6u);

  std::map<std::string, std::string> in = namedInputs(blocks[0]);
  for (const char* name : {"key id", "secret", "method", "path", "timestamp", "nonce", "body"})
    ASSERT_TRUE(in.contains(name)) << name;
  const std::string& body = in["body"];

  EXPECT_EQ(blocks[1], auth::sha256Hex(body));
  EXPECT_NE(doc.find("SHA-256 of the body's " + std::to_string(body.size()) + " bytes"), std::string::npos);
  EXPECT_EQ(blocks[2], auth::signedText(in["method"], in["path"], in["timestamp"], in["nonce"], body));
  const std::string mac = auth::requestMac(in["secret"], in["method"], in["path"], in["timestamp"], in["nonce"], body);
  EXPECT_EQ(blocks[3], mac);

  // The client sends exactly this body and these headers for the same send.
  cli::Options o;
  o.command = "send";
  o.coin = "LTC";
  o.address = "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn";
  o.amount = "0.5";
  o.keyId = in["key id"];
  cli::Request r = cli::buildRequest(o, in["secret"], in["timestamp"], in["nonce"]);
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.path, in["path"]);
  EXPECT_EQ(in["method"], cli::kRequestMethod);
  std::string headers;
  for (const auto& [name, value] : r.headers) headers += (headers.empty() ? "" : "\n") + name + ": " + value;
  EXPECT_EQ(blocks[4], headers);

  // The shell recipe uses the same inputs and shows the same result.
  const std::string& shell = blocks[5];
  EXPECT_NE(shell.find("BODY='" + body + "'"), std::string::npos) << shell;
  EXPECT_NE(shell.find("printf '" + in["method"] + "\\n" + in["path"] + "\\n" + in["timestamp"] + "\\n" + in["nonce"] +
                       "\\n%s' \"$DIGEST\""),
            std::string::npos)
      << shell;
  EXPECT_NE(shell.find("-hmac '" + in["secret"] + "'"), std::string::npos) << shell;
  EXPECT_TRUE(shell.ends_with("SHA2-256(stdin)= " + mac)) << shell;
}

TEST(WebhookSignatureDoc, TheWorkedExampleIsWhatTheGatewaySends) {
  const std::string doc = readDoc();
  auto blocks = blocksAfter(doc, "#### Worked example of the webhook signature");
  ASSERT_EQ(blocks.size(), 4u);
  std::map<std::string, std::string> in = namedInputs(blocks[0]);
  const std::string& body = in["body"];
  // The example's body is an event exactly as the gateway writes one.
  auto event = events::parseEvent(body);
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(events::eventJson(*event), body);
  EXPECT_EQ(blocks[1], in["timestamp"] + "." + body);
  const std::string signature = events::webhookSignature(in["secret"], in["timestamp"], body);
  EXPECT_EQ(blocks[2], "X-Parvalink-Event-Signature: " + signature);
  EXPECT_EQ(blocks[3], "$ BODY='" + body + "'\n$ printf '%s' \"" + in["timestamp"] +
                           ".$BODY\" | openssl dgst -sha256 -hmac '" + in["secret"] +
                           "'\nSHA2-256(stdin)= " + signature.substr(7));
}

}  // namespace
