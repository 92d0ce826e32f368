// Certificates for the TLS tests, made at test time with the openssl command (never committed):
// a tiny certificate authority, a server certificate for 127.0.0.1 and localhost and a client
// certificate it signed, a self-signed client certificate no configured CA knows, and a key that
// belongs to no certificate here.
#pragma once

#include <string>

namespace testsupport {

struct TestPki {
  std::string dir;
  std::string caCert;                     // what clients and the gateway trust
  std::string serverCert, serverKey;      // SAN IP:127.0.0.1, DNS:localhost
  std::string clientCert, clientKey;      // signed by the CA, for client authentication
  std::string strangerCert, strangerKey;  // self-signed: no CA here vouches for it
  std::string otherKey;                   // matches none of the certificates
};

// Made once per test process in a temporary directory, removed when the process ends; throws
// when openssl fails.
const TestPki& testPki();

// Another server certificate for 127.0.0.1 and localhost from the test CA, with subject
// /CN=`commonName`: `dir`/`name`.pem and `dir`/`name`.key.
void issueServerCertificate(const std::string& dir, const std::string& name, const std::string& commonName);

}  // namespace testsupport
