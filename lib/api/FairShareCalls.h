#ifndef GANTREL_API_FAIRSHARECALLS_H
#define GANTREL_API_FAIRSHARECALLS_H

// The fair-share calls of the commands' interface.
//
// gn_fair_share(410, &error, &request): the administrator's fair-share order (155) to the central
// manager: operation 1 saves the central table in request.savedir (the snapshot is named
// "fair_share_data.<seconds>" there; the holder receives a message naming it), operation 0 resets
// (no savefile) or restores from request.savefile. The central manager's answer (0, or -38 a
// job-queue daemon down or none known, -39 not under BACKFILL, -40 fair share off, -41 not an
// administrator, -42 the file cannot be read, -43 it cannot be written, -6 the request did not
// decode) or a failure of the frame (api/ApiRequest.h) with its message in the holder.
//
// gn_query(GN_QUERY_FAIR_SHARE) (10): the fair-share query (154); its one object holds
//   4900 the central manager's time, 4901 FAIR_SHARE_TOTAL_SHARES, 4902 FAIR_SHARE_INTERVAL
//   (hours), 4903 the number of entries, 4904 the names (text list), 4905 the types (0 user,
//   1 group), 4906 allocated shares, 4907 used shares, 4908 used torus shares (integer lists).
// A refusal is the query's error code (-41, -39, -40, -6) with no object.

#include "api/GnQuery.h"
#include "model/Context.h"
#include "util/Vector.h"

class GnError;

struct GnFairShareRequest {
    int operation;   // 1 save, 0 reset or restore
    char* savedir;   // the save directory (save), or null
    char* savefile;  // the snapshot to restore, or null
};

int gn_fair_share(int version, GnError** holder, GnFairShareRequest* request);

// The object of the fair-share query's answer.
class GnFairShareInfo : public Context {
public:
    static constexpr GN_Type TYPE = static_cast<GN_Type>(271);
    enum : GN_Specification {
        SPEC_TIME = 4900,
        SPEC_TOTAL_SHARES,
        SPEC_INTERVAL,
        SPEC_ENTRIES,
        SPEC_NAMES,
        SPEC_TYPES,
        SPEC_ALLOCATED,
        SPEC_USED,
        SPEC_USED_TORUS,
    };
    GN_Type sub_type() const override { return TYPE; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;

    int time = 0, total_shares = 0, interval = 0, entries = 0;
    Vector<string> names{0, 5};
    Vector<int> types{0, 5}, allocated{0, 5}, used{0, 5}, used_torus{0, 5};
};

// The query object of the fair-share query: reads the central manager's reply into one
// GnFairShareInfo.
class GnQueryFairShare : public GnQuery {
public:
    GnQueryFairShare() : GnQuery(154, GnFairShareInfo::TYPE) {}

protected:
    int readAnswer(ApiConnection& conn) override;
};

#endif
