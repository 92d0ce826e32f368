#include "service/config.h"

#include "common/toml_record.h"

namespace service {

common::Result<config> loadConfig(const std::string& path) {
  auto file = common::TomlFile::load(path);
  if (!file) return common::fail(file.error());
  config c;
  common::TomlTable root = (*file)->root();
  root.text("Title", c.Title);
  root.table("log").text("Loglevel", c.Log.Loglevel).text("Logpath", c.Log.Logpath);
  root.table("db").text("DbPath", c.DB.DbPath);
  root.table("httpserver").text("HttpBindAddr", c.HttpServer.HttpBindAddr).text("SignSecret", c.HttpServer.SignSecret);
  root.table("CoinType").textList("Type", c.CoinType.Type);
  root.table("limits")
      .integer("MaxConnections", c.Limits.MaxConnections)
      .integer("BodyBytesHeld", c.Limits.BodyBytesHeld)
      .integer("StopSeconds", c.Limits.StopSeconds);
  root.table("sends").text("DbPath", c.Sends.DbPath).integer("KeepDays", c.Sends.KeepDays);
  loadAuth(root, c.Auth);
  if (auto st = (*file)->status(); !st) return common::fail(st.error());
  if (auto checked = checkAuth(c.Auth); !checked) return common::fail(checked.error());
  return c;
}

std::string describe(const config& c) {
  std::string types;
  for (size_t i = 0; i < c.CoinType.Type.size(); ++i) {
    if (i) types.push_back(' ');
    types += c.CoinType.Type[i];
  }
  std::string out = "{Title:" + c.Title + " Log:{Loglevel:" + c.Log.Loglevel + " Logpath:" + c.Log.Logpath +
                    "} DB:{DbPath:" + c.DB.DbPath + "} HttpServer:{HttpBindAddr:" + c.HttpServer.HttpBindAddr +
                    " SignSecret:******} CoinType:{Type:[" + types + "]}";
  if (c.Limits.MaxConnections != 0 || c.Limits.BodyBytesHeld != 0 || c.Limits.StopSeconds != 0) {
    out += " Limits:{MaxConnections:" + std::to_string(c.Limits.MaxConnections) +
           " BodyBytesHeld:" + std::to_string(c.Limits.BodyBytesHeld);
    if (c.Limits.StopSeconds != 0) out += " StopSeconds:" + std::to_string(c.Limits.StopSeconds);
    out += "}";
  }
  out += describeAuth(c.Auth);
  return out + "}";
}

}  // namespace service
