#include "job/FairShareData.h"

#include <cstdlib>

#include "log/dprintf.h"
#include "util/cstr.h"

FairShareData::FairShareData() : data_lock(1, 0) {}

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
