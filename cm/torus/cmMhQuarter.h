#ifndef GANTREL_CM_CMMHQUARTER_H
#define GANTREL_CM_CMMHQUARTER_H

// cmMhQuarter: a quarter of a base partition, the node cards the control system numbers with
// it, and the small partitions placed in it. It lives only in its base partition's array of
// four; its node-card list holds plain pointers into the base partition's node cards.

#include <vector>

#include "cm/model/MhAccounting.h"
#include "job/ResourceAmount.h"

class cmMhNodeCard;

class cmMhQuarter {
public:
    cmMhQuarter() = default;
    cmMhQuarter(const cmMhQuarter&) = delete;
    cmMhQuarter& operator=(const cmMhQuarter&) = delete;

    void addNodeCard(cmMhNodeCard* nodeCard) { nodeCards.push_back(nodeCard); }
    // Both counters back to 0.
    void cleanPartitionData();

    // Accounting of the small partitions placed in it: the requirement of stepsRunning cleared,
    // staged (+1) or unstaged (-1) and applied; both counters of space i copied from space
    // i - 1 (V0 from the real values).
    void initializeRequirementsOnResources() { stepsRunning.resetRequirement(); }
    void increaseRequirementsOnResources() { stepsRunning.increaseRequirement(1); }
    void decreaseRequirementsOnResources() { stepsRunning.decreaseRequirement(1); }
    void applyRequirements(mh_application_t a) { applyRequirement(stepsRunning, a); }
    void initializeVirtualResourcesFromVirtualSpace(const int& i) {
        stepsRunning.resetVirtual(i);
        reserved.resetVirtual(i);
    }

    ResourceAmount<int> stepsRunning{AMOUNT_USED};  // small partitions placed in the quarter
    ResourceAmount<int> reserved{AMOUNT_USED};      // reservation partitions that hold it
    std::vector<cmMhNodeCard*> nodeCards;           // in the order the base partition read them
};

#endif
