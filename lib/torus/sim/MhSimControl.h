#ifndef GANTREL_TORUS_SIM_MHSIMCONTROL_H
#define GANTREL_TORUS_SIM_MHSIMCONTROL_H

// The simulated torus control system's own control calls, made on the state file that the
// description names (the same file its bridge operations use):
//   show                                   the state, one line a component, partition and job
//   set bp|nodecard|switch|wire ID STATE   a component's state (a code of RmTypes.h); a node
//                                          card is named BP-NODECARD
//   fail OPERATION N [CODE]                the next N calls of the operation answer CODE (1)
//   booterror                              the next boot ends in ERROR
//   job add ID PARTITION [STATE]           a control-system job (state 2, running, by default)
//   job end ID                             the job is terminated (state 3)
//   partition add ID DESCRIPTION BP...     a FREE partition of another description
//   advance SECONDS                        the clock the boot and free delays run on
// Answers 0, or non-zero with the reason in why.

#include <cstddef>
#include <cstdio>

extern "C" int rm_sim_control(const char* config_file, int argc, const char* const* argv, FILE* out, char* why,
                              size_t why_len);

#endif
