#include "SSL/TlsTrust.h"

// CryptoAPI first: OpenSSL's headers take back the names that wincrypt.h defines as macros.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

int AddMachineStore(X509_STORE* store)
{
    HCERTSTORE system = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, L"ROOT");
    if (system == nullptr)
        return 0;
    int added = 0;
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(system, certificate)) != nullptr) {
        const unsigned char* bytes = certificate->pbCertEncoded;
        X509* parsed = d2i_X509(nullptr, &bytes, static_cast<long>(certificate->cbCertEncoded));
        if (parsed == nullptr)
            continue;
        // A duplicate in the store is reported as an error and counted once.
        if (X509_STORE_add_cert(store, parsed) == 1)
            ++added;
        X509_free(parsed);
    }
    CertCloseStore(system, 0);
    ERR_clear_error();
    return added;
}

} // namespace

int AddWindowsRootCertificates(X509_STORE* store)
{
    return AddMachineStore(store);
}

bool ExpectPeerName(SSL* ssl, const std::string& host)
{
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // An IP literal is checked against the addresses; it is not sent as a server name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1)
        return true;
    ERR_clear_error();
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}
