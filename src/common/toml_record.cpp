#include "common/toml_record.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "common/ascii_case.h"

namespace common {

struct TomlFile::Impl {
  toml::table root;
};

TomlFile::TomlFile() : impl_(std::make_unique<Impl>()) {}
TomlFile::~TomlFile() = default;

Result<std::unique_ptr<TomlFile>> TomlFile::parse(std::string_view text, const std::string& sourceName) {
  std::unique_ptr<TomlFile> file(new TomlFile());
  try {
    file->impl_->root = toml::parse(text, sourceName);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return fail("toml: line " + std::to_string(where.line) + ": " + std::string(e.description()));
  }
  return file;
}

Result<std::unique_ptr<TomlFile>> TomlFile::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("open " + path + ": " + std::strerror(errno));
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return fail("read " + path + ": " + std::strerror(errno));
  return parse(buf.str(), path);
}

TomlTable TomlFile::root() { return TomlTable(this, &impl_->root, ""); }

Result<void> TomlFile::status() const {
  if (!error_.empty()) return fail(error_);
  return {};
}

namespace {

std::string_view typeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    default: return "date/time";
  }
}

}  // namespace

const void* TomlTable::find(std::string_view key) const {
  if (!table_) return nullptr;
  const auto& t = *static_cast<const toml::table*>(table_);
  if (const toml::node* n = t.get(key)) return n;
  for (const auto& [k, node] : t)
    if (equalsCaseless(k.str(), key)) return &node;
  return nullptr;
}

std::string TomlTable::keyPath(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void TomlTable::mismatch(std::string_view key, std::string_view expected) {
  if (!file_->error_.empty()) return;
  const auto* n = static_cast<const toml::node*>(find(key));
  file_->error_ = "toml: key \"" + keyPath(key) + "\": cannot load a TOML " + std::string(typeName(*n)) + " into a " +
                  std::string(expected) + " field";
}

TomlTable& TomlTable::text(std::string_view key, std::string& out) {
  const auto* n = static_cast<const toml::node*>(find(key));
  if (!n) return *this;
  if (auto s = n->value<std::string>(); s && n->is_string())
    out = *s;
  else
    mismatch(key, "text");
  return *this;
}

std::string outOfRange(std::string_view key, std::string_view table, IntRange range, int64_t value) {
  const std::string where = table.empty() ? std::string(key) : std::string(key) + " in [" + std::string(table) + "]";
  return where + " must be from " + std::to_string(range.least) + " to " + std::to_string(range.most) + ", not " +
         std::to_string(value);
}

TomlTable& TomlTable::integer(std::string_view key, int64_t& out, IntRange range) {
  const auto* n = static_cast<const toml::node*>(find(key));
  if (!n) return *this;
  if (!n->is_integer()) {
    mismatch(key, "integer");
    return *this;
  }
  const int64_t value = n->as_integer()->get();
  if (value < range.least || value > range.most) {
    if (file_->error_.empty()) file_->error_ = outOfRange(key, path_, range, value);
    return *this;
  }
  out = value;
  return *this;
}

TomlTable& TomlTable::integerOrWord(std::string_view key, int64_t& out, IntRange range, std::string_view word,
                                    bool& saidWord) {
  const auto* n = static_cast<const toml::node*>(find(key));
  if (!n || !n->is_string()) return integer(key, out, range);
  const std::string& text = n->as_string()->get();
  if (text == word) {
    saidWord = true;
    return *this;
  }
  if (file_->error_.empty()) {
    const std::string where = path_.empty() ? std::string(key) : std::string(key) + " in [" + path_ + "]";
    file_->error_ = where + " must be from " + std::to_string(range.least) + " to " + std::to_string(range.most) +
                    " or \"" + std::string(word) + "\", not \"" + text + "\"";
  }
  return *this;
}

TomlTable& TomlTable::boolean(std::string_view key, bool& out) {
  const auto* n = static_cast<const toml::node*>(find(key));
  if (!n) return *this;
  if (n->is_boolean())
    out = n->as_boolean()->get();
  else
    mismatch(key, "boolean");
  return *this;
}

const void* TomlTable::array(std::string_view key, std::string_view expected) {
  const auto* n = static_cast<const toml::node*>(find(key));
  if (!n) return nullptr;
  const toml::array* arr = n->as_array();
  if (!arr) mismatch(key, expected);
  return arr;
}

TomlTable& TomlTable::textList(std::string_view key, std::vector<std::string>& out) {
  const auto* arr = static_cast<const toml::array*>(array(key, "list of texts"));
  if (!arr) return *this;
  out.clear();
  for (const toml::node& item : *arr) {
    if (!item.is_string()) {
      mismatch(key, "list of texts");
      return *this;
    }
    out.push_back(item.as_string()->get());
  }
  return *this;
}

TomlTable& TomlTable::integerList(std::string_view key, std::vector<int64_t>& out, IntRange range) {
  const auto* arr = static_cast<const toml::array*>(array(key, "list of integers"));
  if (!arr) return *this;
  std::vector<int64_t> values;
  for (const toml::node& item : *arr) {
    if (!item.is_integer()) {
      mismatch(key, "list of integers");
      return *this;
    }
    const int64_t value = item.as_integer()->get();
    if (!range.holds(value)) {
      if (file_->error_.empty()) file_->error_ = outOfRange(key, path_, range, value);
      return *this;
    }
    values.push_back(value);
  }
  out = std::move(values);
  return *this;
}

TomlTable TomlTable::table(std::string_view key) {
  const auto* n = static_cast<const toml::node*>(find(key));
  std::string name = keyPath(key);
  if (!n) return TomlTable(file_, nullptr, name);
  if (!n->is_table()) {
    mismatch(key, "table");
    return TomlTable(file_, nullptr, name);
  }
  return TomlTable(file_, n->as_table(), name);
}

std::vector<TomlTable> TomlTable::tableList(std::string_view key) {
  std::vector<TomlTable> out;
  const auto* arr = static_cast<const toml::array*>(array(key, "list of tables"));
  if (!arr) return out;
  if (!arr->empty() && !arr->is_array_of_tables()) {
    mismatch(key, "list of tables");
    return out;
  }
  const std::string name = keyPath(key);
  for (size_t i = 0; i < arr->size(); ++i)
    out.push_back(TomlTable(file_, arr->get(i)->as_table(), name + "[" + std::to_string(i) + "]"));
  return out;
}

}  // namespace common
