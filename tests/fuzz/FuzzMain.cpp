// The libFuzzer entry of one target; the build names the target with GANTREL_FUZZ_TARGET.

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GANTREL_FUZZ_TARGET(data, size);
    return 0;
}
