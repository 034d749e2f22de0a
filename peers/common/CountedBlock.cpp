#include "peers/common/CountedBlock.h"

#include "stream/GnStream.h"

int routeCountedBlock(GnStream& s, const std::function<int(GnStream&)>& write) {
    GnStream block(nullptr, false);
    if (!write(block) || !block.endofrecord(TRUE)) return 0;
    datum d;
    d.data = const_cast<char*>(block.output().data());
    d.len = static_cast<int>(block.output().size());
    return s.route(&d);
}
