/*
 * Answers with the version, the records of the configured clusters and the ending integer. The
 * query is decoded but its fields are not consulted, so each readable query gets the same records.
 * The version goes out first on both paths, so the reply opens alike whether or not the body could
 * be read.
 */
#include "peers/schedd/QueryMClusterInboundTransaction.h"

#include "api/Version.h"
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

bool answerVersion(GnStream& s) {
    // Switches the direction itself, because the unreadable-body path calls this while the stream
    // is still decoding.
    s.encode();
    Element* v = Element::allocate_string(string(gantrel_service_level()));
    const bool ok = v->route(s) != 0;
    v->deallocate();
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
        status = answerVersion(*stream) ? QueryParms::endListReply(*stream, admin ? 1 : 0) : 0;
        return;
    }
    stream->encode();
    GnCluster* cluster = GnConfig::this_cluster;
    // own holds a reference from getMCluster, released after the last use of its peers. It stays
    // null when multicluster is 0, which skips all records.
    GnMCluster* own = cluster && cluster->multicluster != 0 ? cluster->getMCluster() : nullptr;
    bool ok = answerVersion(*stream);
    if (ok && own) {
        ok = answerWith(*stream, *own);
        // Once a write has failed, ok short-circuits and the remaining peers are passed over
        // unsent.
        for (GnMCluster* peer : own->peers()) ok = ok && answerWith(*stream, *peer);
    }
    if (own) own->rel_ref(__PRETTY_FUNCTION__);
    status = ok ? QueryParms::endListReply(*stream, admin ? 1 : 0) : 0;
}
