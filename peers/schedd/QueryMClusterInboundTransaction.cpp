#include "peers/schedd/QueryMClusterInboundTransaction.h"

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "config/GnMClusterRecord.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "trans/QueryParms.h"

namespace {

// Writes the stanza's record; false when the stream failed.
bool answerWith(GnStream& s, const GnMCluster& stanza) {
    auto* r = new GnMClusterRecord(stanza);
    r->get_ref(__PRETTY_FUNCTION__);
    const bool ok = r->route(s) != 0;
    r->rel_ref(__PRETTY_FUNCTION__);
    return ok;
}

}  // namespace

void QueryMClusterInboundTransaction::do_command() {
    QueryParms p;
    p.get_ref(__PRETTY_FUNCTION__);
    Element* e = &p;
    stream->decode();
    const bool admin = stream->isGantrelAdministrator();
    if (!Element::route_decode(*stream, e)) {
        dprintfx(D_ALWAYS, "The multicluster query from %s cannot be read; answered with no record.\n",
                 stream->userName().c_str());
        status = QueryParms::endListReply(*stream, admin ? 1 : 0);
        return;
    }
    stream->encode();
    GnCluster* cluster = GnConfig::this_cluster;
    GnMCluster* own = cluster && cluster->multicluster != 0 ? cluster->getMCluster() : nullptr;
    bool ok = true;
    if (own) {
        ok = answerWith(*stream, *own);
        for (int i = 0; ok && i < own->peers().size(); ++i) ok = answerWith(*stream, *own->peers()[i]);
        own->rel_ref(__PRETTY_FUNCTION__);
    }
    status = ok ? QueryParms::endListReply(*stream, admin ? 1 : 0) : 0;
}
