/*
 * Turns the [auth] table into settings the keyed check can use, and into text for the log.
 * loadAuth runs first and only stores what it reads; checkAuth then judges it and overwrites the
 * Secret of a key that names a SecretFile with what that file holds, so the keys are complete only
 * after it succeeds. Checking stops at the first error. When the table is absent, authinfo keeps
 * its defaults and checkAuth has nothing to refuse.
 */
#include "signing/auth_config.h"

#include <set>

#include "signing/request_mac.h"
#include "signing/secret_policy.h"
#include "template/template.h"

namespace service {

namespace {

// Errors name a key by its place, counted from 1, until its Id has proved well formed, and by that
// Id afterwards: index 0 without an Id is "number 1".
common::Result<void> checkKey(authkey& key, size_t index) {
  const std::string where = "[[auth.keys]] number " + std::to_string(index + 1);
  if (key.Id.empty()) return common::fail(where + " has no Id");
  if (!auth::validKeyId(key.Id)) return common::fail(where + ": Id must be 1 to 64 characters of A-Z a-z 0-9 . _ : -");
  const std::string named = "key \"" + key.Id + "\" in [auth]";
  if (!key.Secret.empty() && !key.SecretFile.empty()) return common::fail(named + " has both Secret and SecretFile");
  if (!key.SecretFile.empty()) {
    auto secret = readSecretFile(key.SecretFile);
    if (!secret) return common::fail(named + ": SecretFile: " + secret.error());
    // From here on an inline secret and one from a file are the same field, so the checks below
    // for emptiness, length and content cover both.
    key.Secret = std::move(*secret);
  }
  if (key.Secret.empty()) return common::fail(named + " has no secret (Secret or SecretFile)");
  if (key.Secret.size() < kLeastKeySecretBytes) return common::fail(named + ": the secret is shorter than 16 bytes");
  if (auto why = unusableSecret(key.Secret)) return common::fail(named + ": the secret " + std::string(*why));
  for (const std::string& path : key.Paths)
    if (!tmpl::findRoute(path)) return common::fail(named + ": Paths names a path the gateway does not serve: " + path);
  return {};
}

std::string listed(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + items[i];
  return out + "]";
}

}  // namespace

void loadAuth(common::TomlTable root, authinfo& out) {
  common::TomlTable table = root.table("auth");
  out.present = table.present();
  if (!out.present) return;
  table.text("Mode", out.Mode)
      .integer("WindowSeconds", out.WindowSeconds, kWindowSecondsRange)
      .integer("MaxNonces", out.MaxNonces, kMaxNoncesRange);
  for (common::TomlTable keyTable : table.tableList("keys")) {
    authkey key;
    keyTable.text("Id", key.Id).text("Secret", key.Secret).text("SecretFile", key.SecretFile);
    keyTable.textList("Paths", key.Paths).textList("Coins", key.Coins);
    out.Keys.push_back(std::move(key));
  }
}

common::Result<void> checkAuth(authinfo& a) {
  if (!a.present) return {};
  if (a.Mode != "legacy" && a.Mode != "both" && a.Mode != "hmac")
    return common::fail("Mode in [auth] must be \"legacy\", \"both\" or \"hmac\", not \"" + a.Mode + "\"");
  std::set<std::string> ids;
  for (size_t i = 0; i < a.Keys.size(); ++i) {
    if (auto checked = checkKey(a.Keys[i], i); !checked) return checked;
    // Ids must be unique because HmacAuth::findKey returns the first match: a second key with the
    // same Id would never be tried.
    if (!ids.insert(a.Keys[i].Id).second) return common::fail("key \"" + a.Keys[i].Id + "\" in [auth] is given twice");
  }
  // Legacy mode may have no keys, but those it does list have already been checked above.
  if (a.Mode != "legacy" && a.Keys.empty())
    return common::fail("Mode \"" + a.Mode + "\" in [auth] needs at least one [[auth.keys]]");
  return {};
}

std::string describeAuth(const authinfo& a) {
  if (!a.present) return "";
  std::string out = " Auth:{Mode:" + a.Mode + " WindowSeconds:" + std::to_string(a.WindowSeconds) +
                    " MaxNonces:" + std::to_string(a.MaxNonces) + " Keys:[";
  for (size_t i = 0; i < a.Keys.size(); ++i) {
    const authkey& k = a.Keys[i];
    out += (i ? " " : "") + std::string("{Id:") + k.Id + " Secret:****** Paths:" + listed(k.Paths) +
           " Coins:" + listed(k.Coins) + "}";
  }
  return out + "]}";
}

}  // namespace service
