#ifndef GANTREL_UTIL_PEERVERSION_H
#define GANTREL_UTIL_PEERVERSION_H

// The protocol version of the peer machine that the calling thread serves. Stream forms that
// changed between releases ask it to pick the layout they write and expect.

// The version assumed for a thread that serves no known machine: the one this system speaks.
constexpr int kAssumedPeerVersion = 203;

// The peer's last known version, or kAssumedPeerVersion when the thread serves no known
// machine. The machine layer installs the source that names the served machine's version.
int peerProtocolVersion();

// Installs where peerProtocolVersion() learns the served machine's version: the function
// answers it, or a negative value when the thread serves no machine.
void setPeerVersionSource(int (*source)());

// Makes peerProtocolVersion() answer `version` in the calling thread only (tests and tools that
// speak for a peer of a given release); a negative version removes the override.
void setPeerProtocolVersionOverride(int version);

#endif
