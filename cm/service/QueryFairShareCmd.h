#ifndef GANTREL_CM_QUERYFAIRSHARECMD_H
#define GANTREL_CM_QUERYFAIRSHARECMD_H

// QueryFairShare (154): the administrator's query of the fair-share table (a QueryParms:
// QUERY_ALL every record, else the user list and the group list). Reply, with the route code
// 0x3800009a: the number of entries, the central manager's time, the total shares, the interval
// in hours, then the entries' names, types (0 user, 1 group), allocated shares, used shares and
// used torus shares as five vectors (count, increment 5, values), then the ending integer and
// the end of record. A refusal sends its code (-41 not an administrator, -39 a scheduler other
// than BACKFILL, -40 fair share off, -6 a request that does not decode) in place of the number
// and then the ending integer.

#include "cm/service/UserCmd.h"

class QueryFairShareInboundTransaction : public UserCommand {
public:
    QueryFairShareInboundTransaction(GnStream& s, Machine* m);
    void do_command() override;

    int current_time;
    int total_shares;
    int interval;
    int entries = 0;
    int query_flags = 0;
    Vector<string> names{0, 5};
    Vector<int> types{0, 5};
    Vector<int> allocated{0, 5};
    Vector<int> used{0, 5};
    Vector<int> used_torus{0, 5};

private:
    // Sends the reply's fields after the number of entries; false at the first that fails.
    bool sendFields();
};

#endif
