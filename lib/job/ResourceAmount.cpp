/*
 * Holds the one instantiation of each counter template that the header declares extern, plus the
 * CPU-set counter's constructor and assignment.
 */
#include "job/ResourceAmount.h"

// The counters the system uses are built once, here.
template class ResourceAmount<int>;
template class ResourceAmount<unsigned long long>;
template class ResourceAmountUnsigned<unsigned long long, long long>;

ResourceAmountDiscrete::ResourceAmountDiscrete()
    : vspaces(virtual_spaces()), realAmount(0, 0), virtualAmounts(2, 3), requirement(0, 0) {}

ResourceAmountDiscrete& ResourceAmountDiscrete::operator=(const ResourceAmountDiscrete& o) {
    if (this == &o) return *this;
    // vspaces is a reference and stays bound, so only the sets are copied.
    realAmount = o.realAmount;
    virtualAmounts = o.virtualAmounts;
    requirement = o.requirement;
    return *this;
}
