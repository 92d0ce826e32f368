/*
 * Builds the test certificates by running openssl through the shell in a temporary directory. The
 * CA comes first, since the server and client certificates are signed with its key; the
 * self-signed pair and the lone key need nothing from it. Later server certificates reuse that CA
 * through testPki(), which makes the whole set on first use.
 */
#include "support/test_pki.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Appends the command's output to openssl.log in `dir`. The path stands in single quotes, so it
// must hold none itself.
void run(const std::string& dir, const std::string& command) {
  std::string line = "cd '" + dir + "' && " + command + " >>openssl.log 2>&1";
  if (std::system(line.c_str()) != 0)
    throw std::runtime_error("openssl failed (see " + dir + "/openssl.log): " + command);
}

const std::string kNewEcKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

const std::string kServerExtensions =
    "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n";

// A certificate for `name`'s new key in `dir`, signed by the CA in `caDir`, with the extensions given.
void issue(const std::string& caDir, const std::string& dir, const std::string& name, const std::string& subject,
           const std::string& extensions) {
  // The unnamed stream closes at the end of this statement, so the extensions are on disk before
  // openssl reads them.
  std::ofstream(fs::path(dir) / (name + ".ext")) << extensions;
  run(dir, "openssl req -new " + kNewEcKey + " -keyout " + name + ".key -out " + name + ".csr -subj " + subject);
  // The CA's files are given with their directory because the command runs in `dir`, which may be
  // another one. -CAcreateserial makes the CA's serial file when there is none.
  run(dir, "openssl x509 -req -in " + name + ".csr -CA '" + caDir + "/ca.pem' -CAkey '" + caDir +
               "/ca.key' -CAcreateserial -days 2 -out " + name + ".pem -extfile " + name + ".ext");
}

TestPki make(const std::string& dir) {
  TestPki p;
  p.dir = dir;
  run(p.dir, "openssl req -x509 " + kNewEcKey + " -keyout ca.key -out ca.pem -days 2 -subj /CN=parvalink-test-ca " +
                 "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  issue(p.dir, p.dir, "server", "/CN=localhost", kServerExtensions);
  issue(p.dir, p.dir, "client", "/CN=parvalink-test-client",
        "extendedKeyUsage=clientAuth\nbasicConstraints=CA:FALSE\n");
  run(p.dir, "openssl req -x509 " + kNewEcKey + " -keyout stranger.key -out stranger.pem -days 2 -subj /CN=stranger");
  run(p.dir, "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out other.key");
  auto at = [&](const char* file) { return (fs::path(p.dir) / file).string(); };
  p.caCert = at("ca.pem");
  p.serverCert = at("server.pem");
  p.serverKey = at("server.key");
  p.clientCert = at("client.pem");
  p.clientKey = at("client.key");
  p.strangerCert = at("stranger.pem");
  p.strangerKey = at("stranger.key");
  p.otherKey = at("other.key");
  return p;
}

}  // namespace

const TestPki& testPki() {
  // Made once per test binary, removed at its exit.
  static const TempDir dir{"parvalink-pki"};
  // Needs `dir` built first. If make() throws, the static stays uninitialised and the next call
  // tries again.
  static const TestPki pki = make(dir.string());
  return pki;
}

void issueServerCertificate(const std::string& dir, const std::string& name, const std::string& commonName) {
  issue(testPki().dir, dir, name, "/CN=" + commonName, kServerExtensions);
}

}  // namespace testsupport
