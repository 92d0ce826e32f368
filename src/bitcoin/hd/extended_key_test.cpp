#include "bitcoin/hd/extended_key.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitcoin/hd/base58.h"

namespace {

// Published derivation test vectors 1 and 2: each row is a node's public key and its non-hardened
// child, as serialised in those vectors.
struct PublicStep {
  const char* path;
  const char* parent;
  uint32_t index;
  const char* child;
};
const PublicStep kPublicSteps[] = {
    {"1: m/0H -> 1",
     "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw",
     1,
     "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ"},
    {"1: m/0H/1/2H -> 2",
     "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5",
     2,
     "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7fe5JnJ7dh8zL4fiyLHV"},
    {"1: m/0H/1/2H/2 -> 1000000000",
     "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7fe5JnJ7dh8zL4fiyLHV",
     1000000000,
     "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEYBVPamhGW6cFJodrTHy"},
    {"2: m -> 0",
     "xpub661MyMwAqRbcFW31YEwpkMuc5THy2PSt5bDMsktWQcFF8syAmRUapSCGu8ED9W6oDMSgv6Zz8idoc4a6mr8BDzTJY47LJhkJ8UB7WEGuduB",
     0,
     "xpub69H7F5d8KSRgmmdJg2KhpAK8SR3DjMwAdkxj3ZuxV27CprR9LgpeyGmXUbC6wb7ERfvrnKZjXoUmmDznezpbZb7ap6r1D3tgFxHmwMkQTPH"},
    {"2: m/0/2147483647H -> 1",
     "xpub6ASAVgeehLbnwdqV6UKMHVzgqAG8Gr6riv3Fxxpj8ksbH9ebxaEyBLZ85ySDhKiLDBrQSARLq1uNRts8RuJiHjaDMBU4Zn9h8LZNnBC5y4a",
     1,
     "xpub6DF8uhdarytz3FWdA8TvFSvvAh8dP3283MY7p2V4SeE2wyWmG5mg5EwVvmdMVCQcoNJxGoWaU9DCWh89LojfZ537wTfunKau47EL2dhHKon"},
    {"2: m/0/2147483647H/1/2147483646H -> 2",
     "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grBGRjaDMzQLcgJvLJuZZvRcEL",
     2,
     "xpub6FnCn6nSzZAw5Tw7cgR9bi15UV96gLZhjDstkXXxvCLsUXBGXPdSnLFbdpq8p9HmGsApME5hQTZ3emM2rnY5agb9rXpVGyy3bdW6EEgAtqt"},
};

const char* const kMasterPrivate =
    "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";

// Compressed generator point G, whose key hash gives well-known addresses.
const std::array<uint8_t, 33> kGenerator = {0x02, 0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0,
                                            0x62, 0x95, 0xCE, 0x87, 0x0B, 0x07, 0x02, 0x9B, 0xFC, 0xDB, 0x2D,
                                            0xCE, 0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8, 0x17, 0x98};

hd::ExtendedKey decoded(const char* text) {
  auto key = hd::decodeExtendedKey(text);
  EXPECT_TRUE(key.has_value()) << key.error();
  return key.value_or(hd::ExtendedKey{});
}

TEST(ExtendedKey, DerivesPublishedPublicChildren) {
  for (const auto& step : kPublicSteps) {
    const auto parent = decoded(step.parent);
    auto child = hd::derivePublicChild(parent, step.index);
    ASSERT_TRUE(child.has_value()) << step.path << ": " << child.error();
    EXPECT_EQ(hd::encodeExtendedKey(*child), step.child) << step.path;
  }
}

TEST(ExtendedKey, DecodeThenEncodeGivesTheSameText) {
  for (const auto& step : kPublicSteps) EXPECT_EQ(hd::encodeExtendedKey(decoded(step.parent)), step.parent);
  const auto child = decoded(kPublicSteps[0].child);
  EXPECT_EQ(child.depth, 2);
  EXPECT_EQ(child.childNumber, 1u);
  EXPECT_FALSE(child.isPrivate());
  EXPECT_FALSE(child.isTestNetwork());
}

TEST(ExtendedKey, PrivateVersionDecodesButCannotDerivePublicly) {
  const auto key = decoded(kMasterPrivate);
  EXPECT_TRUE(key.isPrivate());
  EXPECT_EQ(key.key[0], 0x00);
  EXPECT_EQ(hd::encodeExtendedKey(key), kMasterPrivate);
  EXPECT_FALSE(hd::derivePublicChild(key, 0).has_value());
  EXPECT_FALSE(hd::childAddress(key, 0).has_value());
}

TEST(ExtendedKey, RefusesHardenedIndexAndMaximumDepth) {
  auto parent = decoded(kPublicSteps[0].parent);
  EXPECT_TRUE(hd::derivePublicChild(parent, 0x7FFFFFFF).has_value());
  auto hardened = hd::derivePublicChild(parent, 0x80000000);
  ASSERT_FALSE(hardened.has_value());
  EXPECT_EQ(hardened.error(), "hardened index needs a private key");
  parent.depth = 0xFF;
  EXPECT_FALSE(hd::derivePublicChild(parent, 0).has_value());
}

// Malformed serialisations built from a valid key, so each case breaks exactly one rule.
class MalformedKey : public ::testing::Test {
 protected:
  std::vector<uint8_t> payload = hd::base58CheckDecode(kPublicSteps[0].parent).value();

  std::string withKeyBytes(uint8_t prefix, uint8_t fill) const {
    auto p = payload;
    p[45] = prefix;
    std::fill(p.begin() + 46, p.end(), fill);
    return hd::base58CheckEncode(p);
  }
  std::string withVersion(uint32_t version) const {
    auto p = payload;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(version >> (24 - 8 * i));
    return hd::base58CheckEncode(p);
  }
  std::string resized(size_t size) const {
    auto p = payload;
    p.resize(size, 0x01);
    return hd::base58CheckEncode(p);
  }
  static std::string replacedAt(std::string text, size_t at, char c) {
    text[at] = c;
    return text;
  }
};

TEST_F(MalformedKey, EachBrokenRuleIsReported) {
  const std::string good = kPublicSteps[0].parent;
  const struct {
    const char* what;
    std::string text;
    const char* error;
  } cases[] = {
      {"zero", replacedAt(good, 20, '0'), "invalid base58 character"},
      {"capital O", replacedAt(good, 20, 'O'), "invalid base58 character"},
      {"capital I", replacedAt(good, 20, 'I'), "invalid base58 character"},
      {"small l", replacedAt(good, 20, 'l'), "invalid base58 character"},
      {"77 bytes", resized(77), "extended key must be 82 bytes"},
      {"79 bytes", resized(79), "extended key must be 82 bytes"},
      {"last character changed", replacedAt(good, good.size() - 1, good.back() == 'x' ? 'y' : 'x'),
       "checksum mismatch"},
      {"unknown version", withVersion(0x0488B21F), "unknown extended key version"},
      {"x not on the curve", withKeyBytes(0x02, 0x00), "invalid public key point"},
      {"uncompressed prefix", withKeyBytes(0x04, 0x11), "invalid public key point"},
      {"private prefix under a public version", withKeyBytes(0x00, 0x11), "invalid public key point"},
      {"public point under a private version", withVersion(hd::kMainPrivate), "invalid private key prefix"},
  };
  for (const auto& c : cases) {
    auto key = hd::decodeExtendedKey(c.text);
    ASSERT_FALSE(key.has_value()) << c.what;
    EXPECT_EQ(key.error(), c.error) << c.what;
    EXPECT_EQ(key.error().find(c.text.substr(0, 8)), std::string::npos) << c.what;
  }
}

TEST(Address, GeneratorPointOnBothNetworks) {
  EXPECT_EQ(hd::p2pkhAddress(kGenerator, false), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");

  // The test-network address carries the same key hash behind version byte 0x6F.
  const auto test = hd::p2pkhAddress(kGenerator, true);
  EXPECT_EQ(test, "mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r");
  const auto mainPayload = hd::base58CheckDecode("1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH").value();
  const auto testPayload = hd::base58CheckDecode(test).value();
  ASSERT_EQ(testPayload.size(), 21u);
  EXPECT_EQ(testPayload[0], 0x6F);
  EXPECT_TRUE(std::equal(testPayload.begin() + 1, testPayload.end(), mainPayload.begin() + 1));
}

TEST(Address, ChildAddressIsTheDerivedKeysAddress) {
  const auto parent = decoded(kPublicSteps[0].parent);
  const auto child = decoded(kPublicSteps[0].child);
  EXPECT_EQ(hd::childAddress(parent, 1).value(), hd::p2pkhAddress(child.key, false));
  EXPECT_EQ(hd::childAddress(parent, 1).value()[0], '1');
}

TEST(Address, TestNetworkKeyGivesTestNetworkChildAndAddress) {
  auto parent = decoded(kPublicSteps[0].parent);
  parent.version = hd::kTestPublic;
  const auto text = hd::encodeExtendedKey(parent);
  EXPECT_EQ(text.substr(0, 4), "tpub");

  const auto reparsed = decoded(text.c_str());
  EXPECT_TRUE(reparsed.isTestNetwork());
  EXPECT_EQ(hd::derivePublicChild(reparsed, 1).value().version, hd::kTestPublic);
  const auto address = hd::childAddress(reparsed, 1).value();
  EXPECT_TRUE(address[0] == 'm' || address[0] == 'n') << address;

  // Same key hash as the main-network child, only the version byte differs.
  const auto mainPayload = hd::base58CheckDecode(hd::childAddress(decoded(kPublicSteps[0].parent), 1).value()).value();
  auto testPayload = hd::base58CheckDecode(address).value();
  EXPECT_EQ(testPayload[0], 0x6F);
  testPayload[0] = 0x00;
  EXPECT_EQ(testPayload, mainPayload);
}

}  // namespace
