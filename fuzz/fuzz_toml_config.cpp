// Configuration loading: any file text loads or fails with an error value, through the main
// configuration's loader and through the table reads a coin file gets.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/toml_record.h"
#include "config/config.h"

namespace {

// One file per process, rewritten for every input: the loader takes a path.
const std::string& scratchPath() {
  static const std::string path = "/tmp/parvalink-fuzz-toml-" + std::to_string(::getpid()) + ".toml";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto file = common::TomlFile::parse(text, "fuzz.toml")) {
    std::string s;
    int64_t n = 0;
    bool flag = false;
    std::vector<std::string> list;
    common::TomlTable root = (*file)->root();
    root.text("Title", s);
    root.table("limit").text("Fee", s);
    root.table("literpc")
        .text("Literpcuser", s)
        .text("Literpcpassword", s)
        .text("Litehost", s)
        .integer("Liteport", n, {0, 65535});
    root.table("rpc")
        .integer("Rpcport", n, {INT64_MIN, INT64_MAX})
        .boolean("Allow", flag)
        .table("nested")
        .textList("Type", list);
    root.table("CoinType").textList("Type", list);
    (void)(*file)->status();
  }
  if (FILE* f = std::fopen(scratchPath().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (auto c = service::loadConfig(scratchPath())) (void)service::describe(*c);
  }
  return 0;
}
