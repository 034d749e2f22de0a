#ifndef GANTREL_CM_CMFAIRSHAREHASHTABLE_H
#define GANTREL_CM_CMFAIRSHAREHASHTABLE_H

// cmFairShareHashtable: the central manager's fair-share table of user and group usage.

#include "job/FairShareHashtable.h"

class cmFairShareHashtable final : public FairShareHashtable {
public:
    explicit cmFairShareHashtable(const char* table_name) : FairShareHashtable(table_name) {}

    // The used shares of the record under key, its used torus shares in mh_used; 0 and 0 for
    // an unknown key. Takes the table's lock.
    int get_used_shares(const string& key, int& mh_used);
    // Ages every record to the present; `label` names the caller in the trace line. Until the
    // ageing is filled in only the trace line is written. Filled by the fair-share work.
    void update_ALL(const char* label);
};

#endif
