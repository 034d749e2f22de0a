/*
 * Keeps the capacity counts and turns them into the two rates that say how much usage one share is
 * worth. A count change enters through addProcessors or setNumberOfMhCnodes, is stored even while
 * fair share is off, and with it on goes on to the matching calculate function and then to
 * recompute. recalculateRates redoes both rates from the stored counts, which brings in changes
 * made while fair share was off. All these paths take one lock, and it is recursive because they
 * nest.
 */
#include "cm/model/cmFairShare.h"

#include <cfloat>
#include <mutex>

#include "job/FairShare.h"
#include "log/dprintf.h"

// The largest double makes any ordinary usage come to 0 shares, so records can be evaluated before
// the first computation.
std::atomic<double> cmFairShare::cpu_per_share{DBL_MAX};
std::atomic<double> cmFairShare::cnode_seconds_per_share{DBL_MAX};
std::atomic<int> cmFairShare::number_of_processors{0};
std::atomic<int> cmFairShare::number_of_MH_cnodes{0};

namespace {

// Serialises the changes of the counts and the rates that follow them.
std::recursive_mutex& changes() {
    static std::recursive_mutex m;
    return m;
}

// Recomputes one rate from its capacity count: the interval x the count (as integers, in a wide
// type) x 1200.0 in extended precision / the total shares, or the largest double without
// shares, when the effective total counts as 0. A change is logged with the rate's and the
// total's names.
void recompute(std::atomic<double>& rate, int count, const char* caller, const char* rate_name, const char* total_name) {
    std::lock_guard<std::recursive_mutex> hold(changes());
    const int shares = FairShare::fair_share_total_shares();
    // Kept for the comparison at the end, so a recomputation that gives the same rate writes no
    // line.
    const double old = rate;
    long double effective = 0.0L;
    if (shares == 0) {
        rate = DBL_MAX;
    } else {
        // For example an interval of 168, a count of 100 and 1000 shares give 168 x 100 x 1200 =
        // 20160000, so the rate is 20160 seconds per share. The product is widened before the
        // multiplication by the count, which keeps it from overflowing int. A count of 0 gives a
        // rate of 0, which cmFairShareData takes as usage that is not counted.
        effective =
            static_cast<long double>(static_cast<long long>(FairShare::fair_share_interval()) * count) * 1200.0L;
        rate = static_cast<double>(effective / shares);
    }
    if (rate != old)
        dprintfx(
            D_FAIRSHARE,
            "FAIRSHARE: %s: %s has changed from %.9g seconds to %.9g seconds; total_effective_%s = %.9g seconds.\n",
            caller, rate_name, old, rate.load(), total_name, static_cast<double>(effective));
}

}  // namespace

void cmFairShare::addProcessors(int processors, const string& machine, const char* caller) {
    std::lock_guard<std::recursive_mutex> hold(changes());
    // fetch_add returns the count before the addition, so old + processors in the log line is the
    // new count.
    const int old = number_of_processors.fetch_add(processors);
    if (!FairShare::isOn) return;
    dprintfx(D_FAIRSHARE,
             "FAIRSHARE: %s: number_of_processors has been changed from %d to %d; Machine %s has %d processors.\n",
             caller ? caller : "static void cmFairShare::addProcessors(int, const String&, const char*)", old,
             old + processors, machine.c_str(), processors);
    calculateCpuPerShare("static void cmFairShare::addProcessors(int, const String&, const char*)");
}

void cmFairShare::setNumberOfMhCnodes(int cnodes, const char* caller) {
    std::lock_guard<std::recursive_mutex> hold(changes());
    if (cnodes == number_of_MH_cnodes) return;
    const int old = number_of_MH_cnodes;
    number_of_MH_cnodes = cnodes;
    if (!FairShare::isOn) return;
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: number_of_MH_cnodes has been changed from %d to %d.\n",
             caller ? caller : "static void cmFairShare::setNumberOfMhCnodes(int, const char*)", old, cnodes);
    calculateCnodeSecondsPerShare("static void cmFairShare::setNumberOfMhCnodes(int, const char*)");
}

void cmFairShare::calculateCpuPerShare(const char* caller) {
    recompute(cpu_per_share, number_of_processors,
              caller ? caller : "static void cmFairShare::calculateCpuPerShare(const char*)", "cpu_per_share", "cpu");
}

void cmFairShare::calculateCnodeSecondsPerShare(const char* caller) {
    recompute(cnode_seconds_per_share, number_of_MH_cnodes,
              caller ? caller : "static void cmFairShare::calculateCnodeSecondsPerShare(const char*)",
              "cnode_seconds_per_share", "cnode_seconds");
}

void cmFairShare::recalculateRates(const char* caller) {
    std::lock_guard<std::recursive_mutex> hold(changes());
    if (!FairShare::isOn) return;
    calculateCpuPerShare(caller);
    calculateCnodeSecondsPerShare(caller);
    FairShare::printData(caller);
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: number_of_processors=%d, cpu_per_share=%.9g seconds\n", caller,
             number_of_processors.load(), cpu_per_share.load());
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: number_of_MH_cnodes=%d, cnode_seconds_per_share=%.9g seconds\n", caller,
             number_of_MH_cnodes.load(), cnode_seconds_per_share.load());
}
