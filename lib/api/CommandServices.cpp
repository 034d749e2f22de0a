/*
 * Host names here end at the resolver's canonical form, and a name it cannot resolve stays as
 * given. A machine whose process object holds no name takes the system's and passes it through the
 * same lookup as a typed name.
 */
#include "api/CommandServices.h"

#include <netdb.h>
#include <unistd.h>

#include "trans/NetProcess.h"
#include "trans/PeerIdentity.h"

string& adjustHostName(string& name) {
    if (name.empty()) return name;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) == 0 && res) {
        if (res->ai_canonname && *res->ai_canonname) name = res->ai_canonname;
        freeaddrinfo(res);
    }
    return name;
}

string thisHostName() {
    if (!NetProcess::OfficialHostname.empty()) return NetProcess::OfficialHostname;
    // The zeroed buffer and the size less one keep the text ended even when a long name is cut.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return string("localhost");
    string name(buf);
    return adjustHostName(name);
}

int getUserID(string& name) {
    name.clear();
    return PeerIdentity::userName(getuid(), name) ? 0 : -1;
}

int nls_verify_string(const char* /*name*/, const char* text) {
    if (!text) return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p > 0x7f) return 1;
    return 0;
}
