#pragma once
#include <string>

typedef struct x509_store_st X509_STORE;
typedef struct ssl_st SSL;

// What a repository connection trusts and whom it expects: the machine's trusted roots and the
// host the user named. Stateless; any thread may call them, each on its own objects.

// Adds the certificates of the local machine's Windows ROOT store (read through CryptoAPI) to
// `store`; returns how many were read. The program runs elevated and installs what the update
// server sends: only the roots an administrator put there are trusted, never the current user's
// own ROOT store, which code without elevation can add to.
int AddWindowsRootCertificates(X509_STORE* store);

// Makes the handshake of `ssl` check the peer's certificate against `host`: an IP literal against
// the certificate's IP addresses, a host name against its DNS names (and names the host in the
// handshake, for servers that serve several). False when the check could not be set up.
bool ExpectPeerName(SSL* ssl, const std::string& host);
