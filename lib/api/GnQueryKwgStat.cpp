#include "api/GnQueryKwgStat.h"

#include "api/KwgStat.h"

GnQueryKwgStat::GnQueryKwgStat() : GnQuery(KwgStatRequest::COMMAND, KwgStatRequest::GN_KWG_STAT) {
    // The answer's records are made through the context factory; this keeps their maker (and
    // its registration) in every program that asks.
    KwgStat::fields();
}

KwgStat* GnQueryKwgStat::getObjs(int daemon, const char* host, int* count, int* err) {
    int rc = 0;
    auto* stat = dynamic_cast<KwgStat*>(GnQuery::getObjs(daemon, host, count, &rc));
    if (stat) rc = stat->answer;
    if (err) *err = rc;
    return stat;
}
