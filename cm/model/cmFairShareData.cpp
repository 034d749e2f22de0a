/*
 * Maintains one summed usage record and expresses it in shares. A daemon's first contribution
 * builds the record by copying it; later ones go through updateExistingRecord, which swaps that
 * daemon's old part of the sum for the new one, ages the result and recomputes the shares. The
 * shares depend on the current rates of cmFairShare, so they are refreshed by calculation and do
 * not follow a rate change by themselves.
 */
#include "cm/model/cmFairShareData.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "cm/model/cmFairShare.h"
#include "log/dprintf.h"
#include "util/cstr.h"

namespace {

// A usage in shares, truncated toward zero, held within 32 bits.
int toShares(double usage, double per_share) {
    // With 20160 seconds per share, a usage of 50000 is 2.48 and counts as 2 shares.
    const double shares = std::trunc(usage / per_share);
    // The limits are tested before the cast, since converting a double outside the int range is
    // undefined. The negated comparison is also true for a NaN, which therefore gives INT32_MAX.
    if (!(shares < 2147483647.0)) return INT32_MAX;
    if (!(shares > -2147483648.0)) return INT32_MIN;
    return static_cast<int>(shares);
}

}  // namespace

// The base part is a copy that later merges change, while `received` itself goes into
// scheddContributions as the amount to subtract next time. The shares start at 0, so the creator
// calls calculate_used_shares afterwards.
cmFairShareData::cmFairShareData(const string& schedd, FairShareData* received) : FairShareData(*received) {
    scheddContributions = new FairShareHashtable((string("CM::HashtableFor") + received->table_key).c_str());
    const string insert_label = "Insert object " + received->label + " from " + schedd + " into " +
                                scheddContributions->name + " of object " + label;
    scheddContributions->do_insert(schedd, received, insert_label.c_str());
    used_shares = 0;
    used_mh_shares = 0;
}

cmFairShareData::~cmFairShareData() {
    delete scheddContributions;
    scheddContributions = nullptr;
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: scheddContributions deleted.\n", label.c_str());
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Destructor called.\n", label.c_str());
}

int cmFairShareData::calculate_used_shares() {
    if (cmFairShare::cpu_per_share > 0) used_shares = toShares(Cpu, cmFairShare::cpu_per_share);
    if (cmFairShare::cnode_seconds_per_share > 0) used_mh_shares = toShares(Mhu, cmFairShare::cnode_seconds_per_share);
    return used_shares;
}

int cmFairShareData::update_shares(long when) {
    update(static_cast<int32_t>(when));
    return calculate_used_shares();
}

void cmFairShareData::lockRecord(const char* label_in) {
    const char* shown = label_in ? label_in : "cmFairShareData";
    dprintfx(D_LOCK, "FAIRSHARE: %s: Attempting to lock FairShareData %s for write, value = %d\n", shown, label.c_str(),
             data_lock.value());
    data_lock.p();
    dprintfx(D_LOCK, "FAIRSHARE: %s: Got FairShareData write lock, value = %d\n", shown, data_lock.value());
}

void cmFairShareData::unlockRecord(const char* label_in) {
    const char* shown = label_in ? label_in : "cmFairShareData";
    dprintfx(D_LOCK, "FAIRSHARE: %s: Releasing lock on FairShareData %s , value = %d\n", shown, label.c_str(),
             data_lock.value());
    data_lock.v();
}

// Needs scheddContributions, which the two-argument constructor creates and the default one leaves
// null. Leaving ageing aside, a sum of 500 holding 200 from this daemon becomes 500 - 200 + 260 =
// 560 when it reports 260.
void cmFairShareData::updateExistingRecord(const string& schedd, FairShareData* received, const char* label_in) {
    const char* shown = label_in ? label_in
                                 : "void cmFairShareData::updateExistingRecord(const String&, FairShareData*, "
                                   "const char*)";
    lockRecord(shown);
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Update existing %s with %s from schedd %s\n", shown, label.c_str(),
             received->label.c_str(), schedd.c_str());
    printData("Existing Record");
    FairShareData* old = scheddContributions->do_find(schedd);
    bool take = true;
    if (old) {
        old->FairShareData::printData(("Remove Old Contribution From " + schedd).c_str());
        // An equal stamp is not outdated: that contribution replaces the old one.
        if (received->time_stamp < old->time_stamp) {
            received->FairShareData::printData("Newly Received Data is Outdated");
            take = false;
        } else {
            minus(*old);
        }
    }
    if (take) {
        received->FairShareData::printData(("Add New Contribution From " + schedd).c_str());
        // The old contribution may go with this insertion: it was taken out above.
        scheddContributions->do_insert(schedd, received, label_in);
        plus(*received);
        update_shares(0);
    }
    unlockRecord(shown);
}

// Takes no lock itself. updateExistingRecord, update_ALL and saveToFile call it inside the
// record's lock, updateOneRecord after that lock is released but under the table's write lock.
void cmFairShareData::printData(const char* label_in) const {
    const char* shown = label_in ? label_in : "void cmFairShareData::printData(const char*) const";
    char date[64];
    NLS_Time_r(date, time_stamp);
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %s: Cpu: %lf, Time Stamp: %d(%s), used_shares: %d\n", shown, label.c_str(),
             Cpu, time_stamp, date, used_shares);
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %s: Mhu: %lf, Time Stamp: %d(%s), used_mh_shares: %d\n", shown,
             label.c_str(), Mhu, time_stamp, date, used_mh_shares);
}
