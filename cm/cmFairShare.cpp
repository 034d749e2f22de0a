#include "cm/cmFairShare.h"

#include <cfloat>

#include "config/GnCluster.h"
#include "log/dprintf.h"

double cmFairShare::cpu_per_share = DBL_MAX;
double cmFairShare::cnode_seconds_per_share = DBL_MAX;
int cmFairShare::number_of_processors = 0;
int cmFairShare::number_of_MH_cnodes = 0;

namespace {

// Recomputes one rate from its capacity count: the interval x the count x 1200.0 (in floating
// point) / the total shares, or the largest double without shares, when the effective total
// counts as 0. A change is logged with the rate's and the total's names.
void recompute(double& rate, int count, const char* caller, const char* rate_name, const char* total_name) {
    const GnCluster* c = GnConfig::this_cluster;
    const int shares = c ? c->fair_share_total_shares : 0;
    const double old = rate;
    double effective = 0.0;
    if (shares == 0) {
        rate = DBL_MAX;
    } else {
        effective = static_cast<double>(c->fair_share_interval) * static_cast<double>(count) * 1200.0;
        rate = effective / shares;
    }
    if (rate != old)
        dprintfx(
            D_FAIRSHARE,
            "FAIRSHARE: %s: %s has changed from %.9g seconds to %.9g seconds; total_effective_%s = %.9g seconds.\n",
            caller, rate_name, old, rate, total_name, effective);
}

}  // namespace

void cmFairShare::addProcessors(int processors, const string&, const char*) { number_of_processors += processors; }

void cmFairShare::calculateCpuPerShare(const char* caller) {
    recompute(cpu_per_share, number_of_processors,
              caller ? caller : "static void cmFairShare::calculateCpuPerShare(const char*)", "cpu_per_share", "cpu");
}

void cmFairShare::calculateCnodeSecondsPerShare(const char* caller) {
    recompute(cnode_seconds_per_share, number_of_MH_cnodes,
              caller ? caller : "static void cmFairShare::calculateCnodeSecondsPerShare(const char*)",
              "cnode_seconds_per_share", "cnode_seconds");
}
