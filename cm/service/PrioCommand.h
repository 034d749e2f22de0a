#ifndef GANTREL_CM_PRIOCOMMAND_H
#define GANTREL_CM_PRIOCOMMAND_H

// The requests that change a sort key of steps. Each key orders the step in its class-user and
// class-group trees and in the priority-ordered queues, so a changed step is taken out of the
// queue of its state and out of its records' trees, changed, admitted again (cm::add_to_user)
// and queued again (StepKeyChange below); its job-queue daemon is then told (JobPrio or
// JobFlags), or, for a step that the main cluster of a scale-across set distributed to this
// local cluster, sent the job's map instead. The destructors tap the dispatch thread.
//
//   PrioCommand (38, "Prio")          sets (type 0) or adjusts (type 1) the user priority of the
//                                     listed jobs' and steps' steps, held to 0..100; any user,
//                                     each step tested for its owner or an administrator. The
//                                     answer follows the selection: -1 when no step was examined
//                                     or the last one examined was refused for the requester,
//                                     else 0. Another type is not answered.
//   OrderJobCommand (42, "OrderJob")  favours (0) or unfavours (1) the listed steps: the
//                                     favoured-step mark (Step::FAVORED), the first key of both
//                                     orders. An administrator only (-1 otherwise); 0 is answered
//                                     before anything else, another type then changes nothing.
//   OrderUserCommand (41, "OrderUser") favours (0) or unfavours (1) every step of the listed
//                                     users: the favoured-user mark of their records
//                                     (UserRec::FAVORED_USER), the second key of the system
//                                     priority order. An administrator only; nothing is sent to
//                                     the job-queue daemons, the mark lives here. A user without
//                                     a record gets one.

#include "cm/service/UserCmd.h"

class PrioCommand : public UserCommand {
public:
    PrioCommand(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    ~PrioCommand() override;

    void do_command() override;
    int check_step(cmStep* step) override;
    void process_step(cmStep* step) override;
    // The new user priority from the old: the request's value (type 0) or the old one plus it
    // (type 1), summed in 64 bits and held to 0..100.
    int calc_new_prio(int old);

    int permitted = 0;
};

class OrderJobCommand : public UserCommand {
public:
    OrderJobCommand(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    ~OrderJobCommand() override;

    void do_command() override;
    int check_step(cmStep* step) override;
    void process_step(cmStep* step) override;
};

class OrderUserCommand : public UserCommand {
public:
    OrderUserCommand(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    ~OrderUserCommand() override;

    void do_command() override;
    // Takes each listed step out of what the favoured-user mark orders: its class-group tree,
    // and the queue of its state when it is Idle, Not Queued, Preempted or Preempt Pending.
    int order_user_dequeue(Vector<cmStep*>* steps);
    // Puts each listed step back and drops the list's reference.
    int order_user_enqueue(Vector<cmStep*>* steps);
};

#endif
