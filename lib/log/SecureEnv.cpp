/*
 * Reads an environment variable through secure_getenv and logs when a set one is withheld.
 */
#include "log/SecureEnv.h"

#include <cstdlib>

#include "log/dprintf.h"

const char* gn_secure_getenv(const char* name) {
    const char* value = ::secure_getenv(name);
    if (value || !std::getenv(name)) return value;
    dprintfx(D_ALWAYS, "%s is ignored in a set-user-id or set-group-id process.\n", name);
    return nullptr;
}
