#ifndef GANTREL_UTIL_PEERVERSION_H
#define GANTREL_UTIL_PEERVERSION_H

// The protocol version of the peer machine that the calling thread serves. Stream forms that
// changed between releases ask it to pick the layout they write and expect.

// The version assumed for a thread that serves no known machine: the one this system speaks.
constexpr int kAssumedPeerVersion = 203;

// The peer's last known version, or kAssumedPeerVersion when the thread serves no known
// machine. Until the thread layer names the machine a thread serves, every thread serves none.
int peerProtocolVersion();

// Makes peerProtocolVersion() answer `version` in the calling thread only (tests and tools that
// speak for a peer of a given release); a negative version removes the override.
void setPeerProtocolVersionOverride(int version);

#endif
