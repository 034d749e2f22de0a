#include "trans/TransSettings.h"

#include <cstdlib>

bool TransSettings::isAdministrator(const string& name) const {
    if (name.empty()) return false;
    for (const string& a : admins)
        if (a == name) return true;
    return false;
}

const char* TransSettings::mungeSocket() const {
    if (!munge_socket.empty()) return munge_socket.c_str();
    const char* env = std::getenv("GANTREL_MUNGE_SOCKET");
    return env && *env ? env : nullptr;
}

TransSettings& TransSettings::current() {
    static TransSettings settings;
    return settings;
}
