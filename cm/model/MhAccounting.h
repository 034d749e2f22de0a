#ifndef GANTREL_CM_MHACCOUNTING_H
#define GANTREL_CM_MHACCOUNTING_H

// The four ways the torus components apply a staged requirement to their counters of used
// amounts: as use (decrease: the counter rises by the requirement, 0 when it is negative) or as
// release (increase: it falls by it), on the real value with the projected values of spaces 0
// to the end of the current range (real) or on the projected values of the current range only
// (virtual). The components name each application after the counter operation it runs.

#include "job/ResourceAmount.h"

enum mh_application_t { MH_REAL_RELEASE, MH_REAL_USE, MH_VIRTUAL_RELEASE, MH_VIRTUAL_USE };

// The counter operation of the application.
inline void applyRequirement(ResourceAmount<int>& counter, mh_application_t a) {
    switch (a) {
    case MH_REAL_RELEASE: counter.increaseRealResourcesByRequirements(); break;
    case MH_REAL_USE: counter.decreaseRealResourcesByRequirements(); break;
    case MH_VIRTUAL_RELEASE: counter.increaseVirtualResourcesByRequirements(); break;
    case MH_VIRTUAL_USE: counter.decreaseVirtualResourcesByRequirements(); break;
    }
}

// Its name, as the members that run it are named.
inline const char* applicationName(mh_application_t a) {
    switch (a) {
    case MH_REAL_RELEASE: return "increaseRealResourcesByRequirements";
    case MH_REAL_USE: return "decreaseRealResourcesByRequirements";
    case MH_VIRTUAL_RELEASE: return "increaseVirtualResourcesByRequirements";
    case MH_VIRTUAL_USE: return "decreaseVirtualResourcesByRequirements";
    }
    return "";
}

#endif
