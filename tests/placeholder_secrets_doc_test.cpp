// Every secret the repository's docs and samples show is one the gateway refuses: a reader who
// copies an example, or an operator who leaves a sample as it is, never has a gateway that serves.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "signing/secret_policy.h"

namespace {

namespace fs = std::filesystem;

// The docs, the samples and the shipped extras, in the forms a secret takes in them.
std::vector<fs::path> shownFiles() {
  const fs::path root(PARVALINK_SOURCE_DIR);
  std::vector<fs::path> files{root / "README.md", root / "parvalink.toml"};
  for (const char* dir : {"docs", "src", "contrib", "packaging"}) {
    if (!fs::exists(root / dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".md" || ext == ".yaml" || ext == ".yml" || ext == ".toml"))
        files.push_back(entry.path());
    }
  }
  return files;
}

// The secrets a text shows: a TOML key ending in "secret", the client's environment variable, a
// worked example's inputs, the SHA-1 example's concatenation, an HMAC on the command line.
std::set<std::string> secretsIn(const std::string& text) {
  static const std::regex forms[] = {
      std::regex(R"(\b\w*[Ss][Ee][Cc][Rr][Ee][Tt]\s*=\s*"([^"]+)\")"),
      std::regex(R"(PARVALINK_SECRET=([^\s"'`$]+))"),
      std::regex(R"((?:^|\n)secret {2,}(\S+))"),
      std::regex(R"(secret `([^`]+)`)"),
      std::regex(R"('/parvalink/[a-z/]+[0-9]{10}([^'\s]+)')"),
      std::regex(R"(-hmac '([^']+)')"),
  };
  std::set<std::string> found;
  for (const std::regex& form : forms)
    for (auto it = std::sregex_iterator(text.begin(), text.end(), form); it != std::sregex_iterator(); ++it)
      found.insert((*it)[1].str());
  return found;
}

TEST(PlaceholderSecrets, EverySecretTheDocsAndSamplesShowIsRefused) {
  std::set<std::string> seen;
  for (const fs::path& file : shownFiles()) {
    std::ifstream in(file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const std::string& secret : secretsIn(text)) {
      seen.insert(secret);
      EXPECT_TRUE(service::isPlaceholderSecret(secret))
          << file << " shows the secret \"" << secret << "\": add it to the placeholder list (secret_policy.cpp)";
    }
  }
  // The forms above still find the examples: the SHA-1 one and the keyed one.
  EXPECT_TRUE(seen.contains("example-secret-do-not-use"));
  EXPECT_TRUE(seen.contains("shop-1-secret-0123456789"));
}

TEST(PlaceholderSecrets, TheFormsFindWhatAnExampleWouldShow) {
  EXPECT_EQ(
      secretsIn("SignSecret = \"abc-0123456789abcdef\"\n# Secret = \"k\"\nSignSecretFile = \"/x\"\nSignSecret = \"\""),
      (std::set<std::string>{"abc-0123456789abcdef", "k"}));
  EXPECT_EQ(secretsIn("`PARVALINK_SECRET=s1 parvalink-cli` PARVALINK_SECRET=$(cat f)\nsecret     s2\n"),
            (std::set<std::string>{"s1", "s2"}));
  EXPECT_EQ(
      secretsIn("the sample secret `s3` and printf '%s' '/parvalink/coinbalance1700000000s4' | openssl -hmac 's5'"),
      (std::set<std::string>{"s3", "s4", "s5"}));
}

}  // namespace
