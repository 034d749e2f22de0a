/*
 * Holds one user's or group's usage, which decays with time and can be raised or lowered by
 * another record's. update ages the figures to a given moment, while plus and minus take them as
 * they stand, so the result is consistent only when both records are aged to the same time.
 */
#include "job/FairShareData.h"

#include <cmath>
#include <cstdlib>

#include "job/FairShare.h"
#include "thread/Clock.h"

#include "log/dprintf.h"
#include "util/cstr.h"

FairShareData::FairShareData() : data_lock(1, 0) {}

FairShareData::FairShareData(const string& n, double cpu, int32_t time, int t, int sp, double mhu)
    : name(n), type(t), Cpu(cpu), Mhu(mhu), time_stamp(time), spare(sp), data_lock(1, 0) {
    table_key = makeKey(name, type);
    label = table_key;
}

// The copy gets a lock and a reference count of its own, and a default Context base rather than a
// copied one.
FairShareData::FairShareData(const FairShareData& o)
    : Context(),
      name(o.name),
      type(o.type),
      Cpu(o.Cpu),
      Mhu(o.Mhu),
      time_stamp(o.time_stamp),
      spare(o.spare),
      table_key(o.table_key),
      label(o.label),
      data_lock(1, 0) {}

string FairShareData::makeKey(const string& name, int type) {
    return string(type == TYPE_GROUP ? "GROUP_" : "USER_") + name;
}

void FairShareData::update(int32_t when) {
    if (when == 0) when = static_cast<int32_t>(Clock::time());
    const int hours = FairShare::fair_share_interval();
    if (hours > 0 && when > time_stamp) {
        // The interval is a half-life: with 2 hours and a stamp 7200 seconds old the factor is
        // 0.5, so 100 CPU seconds become 50.
        const double factor = std::exp2(-static_cast<double>(when - time_stamp) / (hours * 3600.0));
        Cpu *= factor;
        Mhu *= factor;
    }
    // Moves even when no interval is set, in which case the usages keep their values.
    time_stamp = when;
}

void FairShareData::plus(const FairShareData& o) {
    Cpu += o.Cpu;
    Mhu += o.Mhu;
}

// Stops at zero: taking 8 from 5 leaves 0, not -3.
void FairShareData::minus(const FairShareData& o) {
    Cpu = Cpu > o.Cpu ? Cpu - o.Cpu : 0.0;
    Mhu = Mhu > o.Mhu ? Mhu - o.Mhu : 0.0;
}

FairShareData::~FairShareData() {}

int FairShareData::get_ref(const char* caller) {
    // The label is copied first: the line is written after the change.
    string shown = label;
    int n = ++ref_count_;
    if (dprintf_flag_is_set(D_REFCOUNT))
        dprintfx(D_REFCOUNT, "+REF(FAIRSHARE): %s: count incremented to %d, label %s.\n", shown.c_str(), n,
                 caller ? caller : "NULL");
    return n;
}

int FairShareData::rel_ref(const char* caller) {
    // The trace line follows a possible delete, so it may use only this copy and the local n, not
    // a member.
    string shown = label;
    int n = --ref_count_;
    if (n < 0) std::abort();
    if (n == 0) delete this;
    if (dprintf_flag_is_set(D_REFCOUNT))
        dprintfx(D_REFCOUNT, "-REF(FAIRSHARE): %s: count decremented to %d, label %s.\n", shown.c_str(), n,
                 caller ? caller : "NULL");
    return n;
}

void FairShareData::printData(const char* caller) const {
    char date[64];
    NLS_Time_r(date, time_stamp);
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %s: Cpu: %lf, Mhu: %lf, Time Stamp: %d(%s)\n",
             caller ? caller : "void FairShareData::printData(const char*) const", label.c_str(), Cpu, Mhu,
             time_stamp, date);
}

Element* FairShareData::key() { return Element::allocate_string(name); }
