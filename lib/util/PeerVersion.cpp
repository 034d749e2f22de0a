/*
 * Answers from the calling thread's override first, then from the installed source that all
 * threads share, and last with the assumed version.
 */
#include "util/PeerVersion.h"

#include <atomic>

namespace {
thread_local int t_override = -1;
std::atomic<int (*)()> g_source{nullptr};
}  // namespace

int peerProtocolVersion() {
    if (t_override >= 0) return t_override;
    if (int (*source)() = g_source.load()) {
        int v = source();
        if (v >= 0) return v;
    }
    return kAssumedPeerVersion;
}

void setPeerVersionSource(int (*source)()) { g_source.store(source); }

void setPeerProtocolVersionOverride(int version) { t_override = version < 0 ? -1 : version; }
