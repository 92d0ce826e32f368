#include "bitcoin/hd/descriptor_checksum.h"

#include <gtest/gtest.h>

namespace {

// Published checksums, and one each for the descriptor shapes the gateway imports.
struct Known {
  std::string_view descriptor, checksum;
};
const Known kKnown[] = {
    {"raw(deadbeef)", "89f8spxm"},
    {"addr(bc1q5fgkuac9s2ry56jka5s6zqsyfcugcchry5cwu0)", "gm7zhxq2"},
};

TEST(DescriptorChecksum, MatchesPublishedValues) {
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.descriptor);
    auto sum = hd::descriptorChecksum(k.descriptor);
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_EQ(*sum, k.checksum);
    EXPECT_EQ(hd::withDescriptorChecksum(k.descriptor).value(),
              std::string(k.descriptor) + "#" + std::string(k.checksum));
  }
}

TEST(DescriptorChecksum, DetectsAnyChangedCharacter) {
  // The code detects every single-character change: no neighbour of a descriptor shares its sum.
  const std::string base = "addr(bc1q5fgkuac9s2ry56jka5s6zqsyfcugcchry5cwu0)";
  const std::string sum = hd::descriptorChecksum(base).value();
  for (size_t i = 0; i < base.size(); ++i) {
    std::string changed = base;
    changed[i] = changed[i] == 'q' ? 'p' : 'q';
    EXPECT_NE(hd::descriptorChecksum(changed).value(), sum) << "position " << i;
  }
}

TEST(DescriptorChecksum, RefusesTextsOutsideTheCharacterSet) {
  struct Bad {
    std::string text;
    std::string error;
  };
  const Bad kBad[] = {
      {"addr(\xc3\xa9)", "descriptor character 5 is not allowed"},
      {"raw(dead\nbeef)", "descriptor character 8 is not allowed"},
      {"raw(deadbeef)#89f8spxm", "descriptor already holds a checksum at character 13"},
  };
  for (const Bad& b : kBad) {
    auto sum = hd::descriptorChecksum(b.text);
    ASSERT_FALSE(sum) << b.text;
    EXPECT_EQ(sum.error(), b.error);
    EXPECT_FALSE(hd::withDescriptorChecksum(b.text));
  }
  // The empty text has a checksum of its own; the daemon would refuse the descriptor, not the sum.
  EXPECT_TRUE(hd::descriptorChecksum(""));
}

}  // namespace
