#include <gtest/gtest.h>

#include "service/command_line.h"
#include "service/config.h"
#include "service/err.h"
#include "service/signature.h"
#include "service/urlpath.h"

using namespace service;

TEST(Signature, Sha1OfPathTimestampAndSecretInLowerCaseHex) {
  // sha1("/parvalink/coinbalance" "1700000000" "0123456789abcdef"), computed independently.
  std::string sig = localSignature("/parvalink/coinbalance", "1700000000", "0123456789abcdef");
  EXPECT_EQ(sig.size(), 40u);
  EXPECT_EQ(localSignature("", "", ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(localSignature("ab", "c", ""), "a9993e364706816aba3e25717850c26c9cd0d89d");  // sha1("abc")
  EXPECT_TRUE(checkSignature("/parvalink/coinbalance", "1700000000", sig, "0123456789abcdef"));
  std::string upper = sig;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(checkSignature("/parvalink/coinbalance", "1700000000", upper, "0123456789abcdef"));
  EXPECT_FALSE(checkSignature("/parvalink/coinbalance", "1700000000", sig.substr(0, 39), "0123456789abcdef"));
  EXPECT_FALSE(checkSignature("/parvalink/coinbalance", "1700000001", sig, "0123456789abcdef"));
  EXPECT_EQ(checkPermission("1700000000", sig, "/parvalink/coinbalance", "0123456789abcdef"), std::make_pair(0, true));
  EXPECT_EQ(checkPermission("1700000000", "", "/parvalink/coinbalance", "0123456789abcdef"), std::make_pair(3, false));
}

TEST(Masking, SignatureAndPrivateKeyValuesBecomeAsterisks) {
  struct Case {
    const char* in;
    const char* key;
    const char* out;
  } cases[] = {
      {R"({"signature":"abc","timestamp":"1"})", "signature", R"({"signature":"******","timestamp":"1"})"},
      {R"({"signature" : "a\"bc", "x":1})", "signature", R"({"signature" : "******", "x":1})"},
      {R"({"signature":"abc")", "signature", R"({"signature":"******")"},  // not valid JSON
      {R"({"signature":"abc)", "signature", R"({"signature":"******)"},    // unterminated
      {R"({"signature":5})", "signature", R"({"signature":5})"},
      {R"({"address":"a","errcode":0,"privkey":"cVkey"})", "privkey", R"({"address":"a","errcode":0,"privkey":"******"})"},
      {R"({"address":"a","errcode":0,"privkey":""})", "privkey", R"({"address":"a","errcode":0,"privkey":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskMember(c.in, c.key), c.out) << c.in;
}

TEST(FrontEndErrors, RepliesByteForByte) {
  EXPECT_EQ(frontErrorReply(3), R"({"errcode":3,"msg":"无权限"})");
  EXPECT_EQ(frontErrorReply(9), R"({"errcode":9,"msg":"init driver error"})");
  EXPECT_EQ(frontErrorReply(8), R"({"errcode":8,"msg":"不合法的数据,或者amount 小于等于17500"})");
  EXPECT_EQ(frontErrorReply(42), R"({"errcode":42,"msg":""})");
}

TEST(UrlPath, DecodingAndCleaning) {
  EXPECT_EQ(*decodedPath("/parvalink/coinbalance?x=1"), "/parvalink/coinbalance");
  EXPECT_EQ(*decodedPath("/parvalink/coin%62alance"), "/parvalink/coinbalance");
  EXPECT_FALSE(decodedPath("/a%zz"));
  EXPECT_FALSE(decodedPath("/a%4"));
  EXPECT_EQ(rawQuery("/a?b=1"), "?b=1");
  EXPECT_EQ(encodedQuery("?b=1&c=%2F/?x"), "?b=1&c=%2F/?x");
  EXPECT_EQ(encodedQuery("?a=<b>\"{|}^`#[]\\\x80\xff"), "?a=%3Cb%3E%22%7B%7C%7D%5E%60%23%5B%5D%5C%80%FF");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/parvalink//coinbalance", "/parvalink/coinbalance"}, {"/parvalink/./coinbalance", "/parvalink/coinbalance"},
               {"/x/../parvalink/coinbalance", "/parvalink/coinbalance"}, {"/parvalink/coinbalance/", "/parvalink/coinbalance/"},
               {"/..", "/"}, {"", "/"}, {"/", "/"}, {"/a/b/..", "/a"}};
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(CommandLine, OptionForms) {
  EXPECT_EQ(parseCommandLine({"p"}).configPath, "./parvalink.toml");
  EXPECT_EQ(parseCommandLine({"p", "-f", "a.toml"}).configPath, "a.toml");
  EXPECT_EQ(parseCommandLine({"p", "-f=b.toml"}).configPath, "b.toml");
  EXPECT_EQ(parseCommandLine({"p", "--f", "c.toml", "extra", "-x"}).configPath, "c.toml");
  EXPECT_EQ(parseCommandLine({"p", "-h"}).complaint, "");
  EXPECT_EQ(parseCommandLine({"p", "-x"}).complaint, "flag provided but not defined: -x\n");
  EXPECT_EQ(parseCommandLine({"p", "-f"}).complaint, "flag needs an argument: -f\n");
  EXPECT_EQ(optionDescription(), "  -f string\n    \tconfigfile (default \"./parvalink.toml\")\n");
}

TEST(MainConfig, DescribedWithTheSecretMasked) {
  config c;
  c.Title = "main";
  c.Log = {"DEBUG", "./log/service.log"};
  c.HttpServer = {":80", "secret-value"};
  c.CoinType.Type = {"BTC", "LTC"};
  EXPECT_EQ(describe(c),
            "{Title:main Log:{Loglevel:DEBUG Logpath:./log/service.log} DB:{DbPath:} HttpServer:{HttpBindAddr::80 "
            "SignSecret:******} CoinType:{Type:[BTC LTC]}}");
}
