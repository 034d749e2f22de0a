#ifndef GANTREL_CM_CMMHPARTITION_H
#define GANTREL_CM_CMMHPARTITION_H

// A partition of the torus machine, reference counted. Its hardware, creation and boot are
// filled by the torus work.

#include <cstdint>

#include "model/Context.h"
#include "util/string.h"

class cmStep;

class cmMhPartition : public Context {
public:
    cmMhPartition() = default;

    string id;
    int32_t state = 0;         // 0 while the partition is free
    cmStep* step = nullptr;    // the step that occupies the partition
};

#endif
