#ifndef GANTREL_API_GNQUERYMESHARA_H
#define GANTREL_API_GNQUERYMESHARA_H

// GnQueryMeshara: the torus machine query of the status command (command id 150) to the
// central manager. setRequest takes QUERY_ALL (the whole machine), QUERY_MH_BASE_PARTITION (the
// named base partitions, or "all") or QUERY_MH_PARTITION (the named partitions, or "all"); the
// names travel in the request's base-partition list.
//
// The answer is not a list reply but two records: an integer, then, when it is 1, the picture
// of the machine (the torus elements' fast form, torus/MhMachine.h), read into the classes the
// context factory makes for the torus types. getObjs gives that one machine (count 1, err 0);
// err GN_API_NONE (-6) with no machine for an answer of 0; the daemon's refusal for a negative
// integer (-17: the requester may not ask); GN_API_NO_ANSWER for an integer other than these or
// a picture that does not decode (nothing of it is kept), with its message pending.

#include "api/GnQuery.h"

class MhMachine;

class GnQueryMeshara : public GnQuery {
public:
    static constexpr int COMMAND = 150;

    GnQueryMeshara();
    ~GnQueryMeshara() override = default;

    MhMachine* getObjs(int daemon, const char* host, int* count, int* err);
    MhMachine* nextObj();

protected:
    int readAnswer(ApiConnection& conn) override;
};

#endif
