#ifndef GANTREL_CM_MODIFYJOBINBOUNDTRANSACTION_H
#define GANTREL_CM_MODIFYJOBINBOUNDTRANSACTION_H

// ModifyJobInboundTransaction (35, "ModifyJob"): changes one attribute of one step. Body: a
// GnModifyParms naming one step (the first of its step list; further ones are not looked at)
// and one keyword code with its value.
//
// No answer at all for a record that does not decode, a refused initialisation for user
// commands, or a keyword code outside 1 to 19. Otherwise the step is found in the global step
// tree and, under "Update Queues" and the step's write lock, passes the checks every keyword
// shares, in this order (the first that fails refuses):
//   -28  "resources" for a data-staging step, "dstg_resources" for another step (a message)
//   -32  a scale-across step the backfill scheduler holds as a top dog
//   -13  WCLIMIT_ADD_MIN, PREEMPTABLE or SYSPRIO from a requester who is not an administrator
//   -14  any other keyword from someone neither the step's owner nor an administrator
//   -20  a terminating step
//   -16  WCLIMIT_ADD_MIN for a step that is not running-like; -12 any other keyword (but
//        PREEMPTABLE and SYSPRIO) for a step that is not idle-like
//   -31  a keyword a scale-across step may not change; -23 a torus keyword for another step
//   -27  MH_CONNECTION, MH_ROTATE or MH_REQUIREMENTS while a torus partition is named
// (-15: no step has the identifier.) Then the keyword's action:
//   CONSUMABLE_CPUS, CONSUMABLE_MEMORY  the amount in every task's requirements (not in the
//        master task of a parallel step); -28 with 2512-590 when a node names the resource in
//        its own requirements. Every node is checked before any is changed.
//   WCLIMIT_ADD_MIN  both hard limits and both soft limits grow by the minutes (each held at
//        2147483647), the end times and the wall-clock queues follow; the record's code gains
//        0x10000 and 0x100000 for the kinds extended (0x1000 under the external scheduler).
//        Answered 0 even when neither could be extended; then nothing is forwarded.
//   RESOURCES, DSTG_RESOURCES, NODE_RESOURCES  the whole per-task (every task but the master
//        task of a parallel step) or per-node list becomes the text's list, written as the job
//        command file writes its resource statements (ParseConsumableResourceNameCount); an
//        empty text empties it. A name given twice is logged and kept twice. Every entry is
//        checked before anything changes; a refusal is -28 with its message: a text that does
//        not parse (2512-355; 2512-010 out of memory), a bad name or amount, a floating
//        resource per node (2512-589), a resource the other statement names (2512-590), an
//        amount above the class's max_resources or max_node_resources (2512-596). A step on
//        resource-submission hold leaves it: requeued (re-admitted when nothing else holds
//        it) and its daemon told the flags (JobFlagsCommand) before the change is passed on.
//   CLUSTER_OPTION  "scale_across" makes the step a scale-across step once it passes the
//        tests scale-across scheduling needs (the first it fails answers -30 with its
//        message); "none" makes it an ordinary step again, except on the main cluster
//        (2512-988); any other value is -30 with 2512-577. A new scale-across job on the main
//        cluster gets its cluster data. The option the step already has is answered 0 and not
//        passed on.
//   JOB_CLASS  an idle-like step moves to the class: -33 to or from "data_stage"; -18 (with
//        the group's name in place of the step's identifier) when the class does not take the
//        step's group, -17 (with the owner's name) when it does not take its owner, both tested
//        and the owner's refusal given when both fail. A step that moves leaves its queues and
//        its class-user and class-group queues (a queued one gives back its queued counts), takes
//        the class's records, its stanza's priority and striping mark (the "default" stanza's
//        for a class without one) and a fresh SYSPRIO, and is admitted and queued in the new
//        class; the class-user record it left, when its limit stopped admission, takes in the
//        steps it held back as far as its limits now allow.
//   ACCOUNT_NO  the step's account number; nothing else changes.
//   PREEMPTABLE  1 marks the step preemptable (-34 for a data-staging step or one that
//        checkpoints, checkpoint setting other than 2); 0 clears the mark; any other value
//        changes nothing and is passed on.
//   SYSPRIO  the value becomes the step's fixed system priority, which SYSPRIO evaluations
//        leave alone: the step is taken out of its queues, given the value (the previous system
//        priority moves on only when the value differs from the current one), admitted and
//        queued again.
//   MH_SIZE, MH_SHAPE, MH_CONNECTION, MH_PARTITION, MH_ROTATE, MH_REQUIREMENTS,
//        MH_PARTITION_TYPE, MH_USER_LIST  the torus request of a waiting torus step, which the
//        backfill scheduler reads when it next places the step (StepVars::requestTorus...): a
//        size (-24 below 1) or a shape XxYxZ (-22 unless three numbers above 0) clears the
//        other and drops a named partition with its connection, rotation and requirements; a
//        partition's name (-26 when empty) clears size, shape and connection, sets the rotate
//        mark and drops the requirements; the connection 0, 1 or 3 and the partition type 0 to
//        4 (-25 otherwise); the rotate mark for any value but 0; the requirements as written;
//        the user list as the words of the text between blanks. An empty requirements text or
//        user list is refused with no code: the answer lists the step alone.
// A value of another kind than the keyword reads is refused (-1) with a message that names the
// keyword.
//
// A refusal is two records: -1; then the codes (integer array), the step identifiers (string
// array) and, for a peer of protocol version 150 or later, the messages (string array). The
// success answer is 0 alone. A change that was made is then passed on to the step's job-queue
// daemon: a record holding only the step, the code with its flag bits and the value
// (ModifyJobOutboundTransaction), or, for a step the main cluster of a scale-across setup
// distributed here, the job's whole map (SendJobMapOutboundTransaction).

#include "cm/service/UserCmd.h"
#include "util/Vector.h"

class GnModifyParms;

class ModifyJobInboundTransaction : public UserCommand {
public:
    static constexpr int COMMAND = 35;

    ModifyJobInboundTransaction(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    ~ModifyJobInboundTransaction() override;

    void do_command() override;
    int check_step(cmStep* step) override;
    void process_step(cmStep*) override {}

    // The refusal answer from the three lists.
    void send_ack_vector();
    // 1 when the step's hard (soft) limits were extended by `seconds`, else 0.
    int extend_hard_wall_clock_limit(cmStep* step, long long seconds, int external);
    int extend_soft_wall_clock_limit(cmStep* step, long long seconds, int external);
    // The check of a new requirement list against the cluster's enforced resources (the four
    // ENFORCE_RESOURCE_USAGE switches) and whether the list names ConsumableCpus,
    // ConsumableMemory, ConsumableVirtualMemory and ConsumableLargePageMemory: 0, whatever it
    // is given; submission enforces them, a modification does not.
    int checkConsumableResourceReq(int cpus, int memory, int vmemory, int large_page, int has_cpus, int has_memory,
                                   int has_vmemory, int has_large_page);

    Vector<int> codes{0, 5};
    Vector<string> step_ids{0, 5};
    Vector<string> messages{0, 5};

private:
    // The common checks: 0 when the step passes, else the refusal's code (a message, when
    // there is one, in `text`).
    int commonChecks(cmStep* step, int keyword, string& text);
    // The actions: 0 when the change was made (and answered), else the refusal's code.
    // `forward` tells whether the change is to be passed on.
    int modifyConsumable(cmStep* step, GnModifyParms* record, string& text);
    int extendWallClock(cmStep* step, GnModifyParms* record, bool& forward, string& text);
    int modifyResources(cmStep* step, GnModifyParms* record, string& text);
    int modifyClusterOption(cmStep* step, GnModifyParms* record, bool& forward, string& text);
    int modifyClass(cmStep* step, GnModifyParms* record, string& rejected);
    int modifyAccount(cmStep* step, GnModifyParms* record);
    int modifyPreemptable(cmStep* step, GnModifyParms* record);
    int modifySysprio(cmStep* step, GnModifyParms* record);
    int modifyTorus(cmStep* step, GnModifyParms* record, string& text);
    // The success answer, sent by do_command once the step's lock and "Update Queues" are
    // given up: a write to the requester gives up the process-wide control while it waits on
    // the socket, and a thread that takes it then may wait for the step's lock, which must not
    // be held meanwhile (an order of the step to its job-queue daemon reads the step).
    void sendSuccess() { success_pending_ = true; }
    void writeSuccess();
    void forwardChange(cmStep* step, GnModifyParms* record);

    bool success_pending_ = false;
};

#endif
