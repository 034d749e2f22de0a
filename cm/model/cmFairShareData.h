#ifndef GANTREL_CM_CMFAIRSHAREDATA_H
#define GANTREL_CM_CMFAIRSHAREDATA_H

// cmFairShareData: the central manager's fair-share record of one user or group: the sum of the
// latest contribution of every job-queue daemon (scheddContributions, by daemon name, each the
// received record itself), with the usage expressed in shares (cmFairShare's rates).
//
// Lock rule: the record's lock (data_lock) is taken for writing around every ageing, reading of
// the shares, merge and save of the record, always with its table's lock held; the
// contributions are reached only under it.

#include "job/FairShareData.h"
#include "job/FairShareHashtable.h"

class cmFairShareData : public FairShareData {
public:
    // A record from the first contribution of daemon `schedd` for a key: a copy of `received`
    // (its stamp kept), with the contribution stored and the used shares 0.
    cmFairShareData(const string& schedd, FairShareData* received);
    // A record without contributions.
    cmFairShareData() = default;
    ~cmFairShareData() override;

    // Both used-share fields from the usage as it stands; a rate not above 0 leaves its field
    // as it was. The used shares.
    int calculate_used_shares();
    // Ages the usage to `when` (0: now), then calculate_used_shares.
    int update_shares(long when);
    // Merges the daemon's new contribution: an older one than its last is dropped (traced);
    // otherwise its last goes out and the new one in, and the record is aged to now. Takes the
    // record's lock.
    void updateExistingRecord(const string& schedd, FairShareData* received, const char* label);
    // The record's two trace lines (CPU and torus usage with their shares).
    void printData(const char* label) const;

    // Record and lock lines of the record's write lock.
    void lockRecord(const char* label);
    void unlockRecord(const char* label);

    FairShareHashtable* scheddContributions = nullptr;
    int used_shares = 0;     // CPU usage in shares
    int used_mh_shares = 0;  // torus usage in shares
};

#endif
