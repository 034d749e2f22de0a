#include "util/PeerVersion.h"

namespace {
thread_local int t_override = -1;
}

int peerProtocolVersion() {
    if (t_override >= 0) return t_override;
    return kAssumedPeerVersion;
}

void setPeerProtocolVersionOverride(int version) { t_override = version < 0 ? -1 : version; }
