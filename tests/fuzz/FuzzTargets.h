#ifndef GANTREL_TESTS_FUZZ_FUZZTARGETS_H
#define GANTREL_TESTS_FUZZ_FUZZTARGETS_H

// The fuzz targets: each takes any bytes and runs one decoder or parser over them. The libFuzzer
// programs (FuzzMain.cpp, one per target) and the regression test that replays every input kept
// under tests/fuzz/regressions call the same functions, so that a finding stays tested in every
// build.
//
// The decoder targets take the bytes as the body of one memory record.

#include <cstddef>
#include <cstdint>

int fuzz_element(const uint8_t* data, size_t size);
int fuzz_context_list(const uint8_t* data, size_t size);
int fuzz_attributed_list(const uint8_t* data, size_t size);
int fuzz_vector(const uint8_t* data, size_t size);
int fuzz_config(const uint8_t* data, size_t size);
int fuzz_expr(const uint8_t* data, size_t size);
// The picture of the torus machine, read as a command reads it.
int fuzz_torus_picture(const uint8_t* data, size_t size);

struct FuzzTarget {
    const char* name;  // also the folder of its corpus and its regressions
    int (*run)(const uint8_t* data, size_t size);
};
// Every target, in a fixed order; `count` gets their number.
const FuzzTarget* fuzz_targets(int& count);

#endif
