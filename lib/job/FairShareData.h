#ifndef GANTREL_JOB_FAIRSHAREDATA_H
#define GANTREL_JOB_FAIRSHAREDATA_H

// FairShareData: one fair-share usage record, the aged CPU and torus compute-node seconds of a
// user or a group. A reference-counted context: a table holds one reference on each record it
// keeps, and the release that brings the count to 0 deletes the record.

#include <cstdint>

#include "model/Context.h"
#include "thread/Semaphore.h"
#include "util/string.h"

class FairShareData : public Context {
public:
    enum { TYPE_USER = 0, TYPE_GROUP = 1 };
    static constexpr GN_Type FAIRSHARE_DATA_TYPE = static_cast<GN_Type>(140);

    FairShareData();
    // A record of its fields: its key ("USER_"/"GROUP_" + name) and label are made from name
    // and type.
    FairShareData(const string& name, double cpu, int32_t time, int type, int spare, double mhu);
    // Copies name, type, usages, time stamp, spare, key and label (not the reference count).
    FairShareData(const FairShareData& o);
    FairShareData& operator=(const FairShareData&) = delete;
    ~FairShareData() override;

    // The key a record of that name and type is kept under.
    static string makeKey(const string& name, int type);

    // Ages both usages from the time stamp to `when` (0: the present) and moves the stamp there.
    void update(int32_t when);
    // Adds the other record's usages to this one's, or takes them away.
    void plus(const FairShareData& o);
    void minus(const FairShareData& o);

    // The traced reference count: "+REF(FAIRSHARE)" and "-REF(FAIRSHARE)" lines under the
    // reference-count category with the record's label.
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    // One "FAIRSHARE:" line with the usage figures and the time stamp.
    void printData(const char* label) const;

    // The record's name as a new text element.
    virtual Element* key();
    GN_Type sub_type() const override { return FAIRSHARE_DATA_TYPE; }
    virtual int matches(Element*) { return 0; }
    virtual int enableRoute() { return 1; }

    string name;         // user or group name
    int type = TYPE_USER;
    double Cpu = 0.0;    // accumulated, aged CPU seconds
    double Mhu = 0.0;    // accumulated, aged torus compute-node seconds
    int32_t time_stamp = 0;  // the time up to which both usages are aged
    int spare = 0;
    string table_key;    // "USER_" or "GROUP_" followed by the name
    string label;        // the record's name in log lines
    Semaphore data_lock;
};

#endif
