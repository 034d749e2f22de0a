#ifndef GANTREL_CM_CMMHQUARTER_H
#define GANTREL_CM_CMMHQUARTER_H

// cmMhQuarter: a quarter of a base partition, the node cards the control system numbers with
// it, and the small partitions placed in it. It lives only in its base partition's array of
// four; its node-card list holds plain pointers into the base partition's node cards.

#include <vector>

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

    ResourceAmount<int> stepsRunning{AMOUNT_USED};  // small partitions placed in the quarter
    ResourceAmount<int> reserved{AMOUNT_USED};      // reservation partitions that hold it
    std::vector<cmMhNodeCard*> nodeCards;           // in the order the base partition read them
};

#endif
