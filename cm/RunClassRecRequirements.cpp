// RunClassRec: the staged requirement of a run class applied with its machine's counters. The
// class record's counts of free class slots and of machines with free slots, which follow the
// change of min(class free initiators, machine free initiators) per space, are filled by the
// run-class work.

#include "cm/RunClassRec.h"

void RunClassRec::increaseVirtualResourcesByRequirements(std::vector<int>&, std::vector<int>&) {
    count.increaseVirtualResourcesByRequirements();
}

void RunClassRec::decreaseVirtualResourcesByRequirements(std::vector<int>&, std::vector<int>&) {
    count.decreaseVirtualResourcesByRequirements();
}

void RunClassRec::decreaseRealResourcesByRequirements(std::vector<int>&, std::vector<int>&) {
    count.decreaseRealResourcesByRequirements();
}
