#ifndef GANTREL_PEERS_COUNTEDBLOCK_H
#define GANTREL_PEERS_COUNTEDBLOCK_H

// The counted byte block of the stand-in daemons' reports to the central manager: what `write`
// routes onto a memory record stream, ended as one record and sent on the encoding stream `s`
// as one counted byte block, which the central manager reads whole and decodes later. 0 when
// `write` fails or the block cannot be sent.

#include <functional>

class GnStream;

int routeCountedBlock(GnStream& s, const std::function<int(GnStream&)>& write);

#endif
