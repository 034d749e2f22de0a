/*
 * Sets up a step's two locks and, on destruction, frees its machine array and vector elements.
 */
#include "cm/cmStep.h"

int cmStep::GlobalStepCnt = 0;

cmStep::cmStep() : _scale_across_lock(1, 0), activeTransactions_lock(1, 0) {}

cmStep::~cmStep() {
    delete[] run_mach;
    run_mach = nullptr;
    for (int i = 0; i < step_vector.size(); i++) {
        delete step_vector[i];
        step_vector[i] = nullptr;
    }
}
