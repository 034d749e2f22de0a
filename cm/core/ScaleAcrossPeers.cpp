// cm: the peer clusters of a scale-across setup as the job-queue daemons' orders need them.

#include "cm/core/cm.h"
#include "config/GnMCluster.h"

void cm::activeScaleAcrossClusters(GnMCluster* own, Vector<string>& names) {
    if (!own) return;
    const SimpleVector<GnMCluster*>& peers = own->peers();
    for (int i = 0; i < peers.size(); i++) {
        GnMCluster* peer = peers[i];
        if (peer && peer->flagIsSet(GnMCluster::SCALE_ACROSS) && peer->flagIsSet(GnMCluster::UP))
            names.insert(peer->name());
    }
}
