#ifndef GANTREL_TESTS_DAEMONIDENTITY_H
#define GANTREL_TESTS_DAEMONIDENTITY_H

// The identity a listener gives a daemon's connection in these tests: the user the test runs
// as, whom the sender checks take for the daemon account (root when the tests run as root).

#include <unistd.h>

#include <string>

#include "stream/GnStream.h"
#include "trans/PeerIdentity.h"

inline std::string daemonUserName() {
    string name;
    if (!PeerIdentity::userName(getuid(), name)) name = "root";
    return name.str();
}

// Sets that identity on a stream the test serves a daemon's request on.
inline void setDaemonIdentity(GnStream& s) {
    const string user(daemonUserName().c_str());
    s.setIdentity(user, false, user + " (the test's daemon)");
}

#endif
