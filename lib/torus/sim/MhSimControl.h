#ifndef GANTREL_TORUS_SIM_MHSIMCONTROL_H
#define GANTREL_TORUS_SIM_MHSIMCONTROL_H

// The simulated torus control system's own control calls, made on the state file that the
// description names (the same file its bridge operations use). Every setting below is kept in
// the state file, so it reaches every process that runs the simulator on that description:
//   show                                   the state: the machine, the generation, one line a
//                                          base partition, wire, partition and job, then the
//                                          failures, overrides and hidden components in force
//   set bp|nodecard|switch|wire ID STATE   a component's state (a code of RmTypes.h); a node
//                                          card is named BP-NODECARD
//   fail OPERATION N [CODE]                the next N calls of the operation answer CODE (1);
//                                          N 0 ends a failure armed before. OPERATION is any
//                                          operation of the bridge's table (RmBridge.h) but
//                                          setSayMessageParams, which answers nothing, or
//                                          rm_get_data:CODE for the reads of one data code.
//                                          A failed free still gives the record back; a
//                                          failed rm_new_* hands out none. The reads and settings
//                                          of data take an armed failure from the next call of
//                                          another operation of the process, or at once when it
//                                          was armed by this process.
//   reload                                 every process on the state file reads the description
//                                          again at its next call (the state's generation rises).
//                                          A description that does not parse is refused, with its
//                                          file and line; the one in use stays. The description
//                                          keeps its state file.
//   override KIND ID CODE VALUE...         the simulator reports VALUE for that datum of the
//                                          component: KIND machine (ID its MACHINE_NAME), bp,
//                                          nodecard (BP-NODECARD), switch, wire or partition (one
//                                          the state holds); CODE a data code of RmBridge.h of
//                                          the kind's block (1000 machine, 2000 base partition,
//                                          4000 node card, 6000 switch, 7000 wire, 10000
//                                          partition), not a record; VALUE a number (for a count
//                                          code the count, whatever the list holds), three
//                                          numbers for a location, a text, or none for no text.
//                                          A later override of a datum replaces the earlier.
//   hide KIND ID                           the component is left out of its list (the machine's
//                                          base partitions, switches or wires, a base partition's
//                                          node cards, the partitions)
//   override clear                         ends every override and every hide
//   booterror                              the next boot ends in ERROR
//   job add ID PARTITION [STATE]           a control-system job (state 2, running, by default)
//   job end ID                             the job is terminated (state 3)
//   partition add ID DESCRIPTION BP...     a FREE partition of another description
//   advance SECONDS                        the clock the boot and free delays run on
// Answers 0, or non-zero with the reason in why; a call naming an unknown command, kind,
// component, operation or code changes nothing.
//
// The call reads the description it names itself: it never changes the description that a
// bridge of the calling process runs on (a reload reaches that one through the state file).
// The bridge itself (rm_bridge_open) reads its description anew at every opening, also a second
// one in the same process, and runs on it from then on; records handed out before stay valid.

#include <cstddef>
#include <cstdio>

extern "C" int rm_sim_control(const char* config_file, int argc, const char* const* argv, FILE* out, char* why,
                              size_t why_len);

#endif
