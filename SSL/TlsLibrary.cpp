#include "SSL/TlsLibrary.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace {

bool StartTlsLibrary()
{
    // Taking the configuration step with "none" uses up the library's one configuration load:
    // later calls that ask for the default configuration find it done.
    return OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS |
                                OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                            nullptr) == 1;
}

}  // namespace

// Named in the engine's link options (-u), so no program that links the engine leaves this start out.
extern "C" {
extern const bool orvel_tls_library_started;
const bool orvel_tls_library_started = StartTlsLibrary();
}

bool TlsLibraryStarted()
{
    return orvel_tls_library_started;
}
