/*
 * Reads the fair-share interval and total shares from the local cluster record on each call, while
 * the switch isOn is a stored value that takeConfiguration refreshes.
 */
#include "job/FairShare.h"

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"

int FairShare::isOn = 0;
const char* const FairShare::fair_share_orders[2] = {"RESET", "RESTORE"};

int FairShare::fair_share_interval() {
    const GnCluster* c = GnConfig::this_cluster;
    return c ? c->fair_share_interval : 0;
}

int FairShare::fair_share_total_shares() {
    const GnCluster* c = GnConfig::this_cluster;
    return c ? c->fair_share_total_shares : 0;
}

// Both must be positive: 100 shares with an interval of 0 leave fair share off, as does a null
// cluster record, which reads as 0 for both.
bool FairShare::configuredOn() { return fair_share_total_shares() > 0 && fair_share_interval() > 0; }

void FairShare::takeConfiguration() { isOn = configuredOn() ? 1 : 0; }

void FairShare::printData(const char* label) {
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: isOn=%d, fair_share_interval=%d hours, fair_share_total_shares=%d\n",
             label ? label : "static void FairShare::printData(const char*)", isOn, fair_share_interval(),
             fair_share_total_shares());
}
