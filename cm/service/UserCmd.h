#ifndef GANTREL_CM_USERCMD_H
#define GANTREL_CM_USERCMD_H

// The request handlers of the central manager's users' commands and their shared frame.
//
// UserCommand: the frame every handler derives from. It holds the requester's name (of
// GnUserCommand: the stream's authenticated user, never the name the client wrote), the name
// lists a request names its objects with, four working words, and the step visitor (ScanSteps)
// through which the selections collect steps. A query answers with a list reply: the selected
// objects, then the ending integer (1 for an administrator, else 0), then the end of record.
// A request that changes steps answers with one integer (RequestReply): 0 taken, negative
// refused.
//
// The administrator test: under the security mechanism "VKSEC" the requester's group
// membership (SEC_ADMIN_GROUP, CredVkSec), otherwise the local cluster's administrator list
// (GANTR_ADMIN, exact comparison). Refusals under VKSEC name the requester by his identity
// text, "with VKSEC identity <authenticated name>".
//
// The handlers here are the queries:
//   QueryJobs (31, 147)   jobs and their steps (147: from a job-queue daemon); without the
//                         process-wide control
//   QueryMachines (32)    machines, chosen through a MachineRouter; without the control
//   QueryClusters (18)    the local cluster record, under the control
//   QueryMeshara (150)    the torus machine's picture; without the control
// The requests on steps have their own files (HoldCommand.h ...).

#include <vector>

#include "cm/model/ScanSteps.h"
#include "job/MachineRouter.h"
#include "trans/GnUserCommand.h"
#include "util/Vector.h"

class CmdParms;
class Job;
class cmMachine;
class cmStep;
class QueryParms;
class cmMhMachine;

class UserCommand : public GnUserCommand, public ScanSteps {
public:
    UserCommand(GnStream& s, Machine* peer);
    ~UserCommand() override;

    // The administrator test above. False without a requester or a local cluster.
    bool isAdministrator();
    // Whether the requester is in the local cluster's administrator list, whatever the
    // security mechanism.
    bool inAdministratorList();
    // Whether the local cluster's security mechanism is VKSEC (without regard to case).
    static bool underVkSec();
    // How refusals name the requester: "with VKSEC identity <name>" under VKSEC, else the name.
    string requesterText();
    // Whether the request comes from a job-queue daemon: the connection's user is root or the
    // daemon account and its peer machine's stanza runs a job-queue daemon. False with the
    // reason otherwise.
    bool fromJobQueueDaemon(string& why);

    // The frame's first steps on a parameter record: the record decoded from the request
    // (non-zero on success), and the initialisation for user commands when the local cluster
    // asks for it (non-zero: go on; also when it does not ask).
    int decodeRequest(CmdParms* parms);
    int initializeRequest(CmdParms* parms);
    // Both steps on a new record, which it takes one reference on (named `fn`): true with the
    // record held, or false with the record given back and the refusal logged ("<handler>
    // cannot receive <record> from <machine>." for a record that does not decode, else
    // `init_failed`). The caller gives the record back once it is done.
    bool receiveRequest(CmdParms* parms, const char* fn, const char* handler, const char* record,
                        const char* init_failed);
    // The one-integer answer (RequestReply, no messages): the status word takes the result,
    // 0 when it could not be written.
    int sendReply(int value);

    // Selections into `list`, one counted reference per appended step, each step offered to
    // check_step:
    //   scan_userlist   every step (of the global step tree) whose job's owner is listed
    //                   ("No users in the userlist" for an empty list);
    //   scan_hostlist   the steps whose job-queue daemon runs on a listed machine (up to the
    //                   first empty name; unknown names are passed over; "No hosts in the
    //                   hostlist" when the first name is empty);
    //   scan_cmdjoblist each listed job's steps (a job none of whose steps reached check_step
    //                   is logged "Job %s does not exist");
    //   scan_cmdsteplist the listed steps ("Step %s does not exist").
    void scan_userlist(Vector<cmStep*>* list);
    void scan_hostlist(Vector<cmStep*>* list);
    void scan_cmdjoblist(Vector<cmStep*>* list);
    void scan_cmdsteplist(Vector<cmStep*>* list);
    // Every step of every job, in job order, without check_step and without references: such a
    // list is never handed to process_step_list or release_refs. Holds "global_steppath" and
    // then "jobpath" for reading.
    void scan_joblist(Vector<cmStep*>* list);
    // The steps whose class (group) in their step variables is listed, up to the first empty
    // name ("No classes in the classlist", "No groups in the grouplist" when it is first);
    // without check_step, one reference each.
    void scan_classlist(Vector<cmStep*>* list);
    void scan_grouplist(Vector<cmStep*>* list);
    // Drops one reference per entry; the entries stay.
    void release_refs(Vector<cmStep*>* list);

    // The selection of the requests on steps (hold, remove), by the first rule that applies:
    // the user list (with a host list, the host filter is set); else the job list, then the step
    // list (filtered alike); else the host list alone (the steps its job-queue machines hold,
    // unfiltered). False, with nothing selected, when no list names anything. With
    // `hosts_first` (the preempt request) the host list alone comes before the job and step
    // lists.
    bool select_steps(Vector<cmStep*>* list, bool hosts_first = false);
    // The host filter of check_step: true when it is off, or when the step's job was submitted
    // to a machine of the host list (exact names, up to the first empty one).
    bool passes_host_filter(cmStep* step);
    // The owner test of a step: the requester is the owner of its job or an administrator.
    bool may_change(cmStep* step);
    // Whether the main cluster of a scale-across set distributed the step to this cluster.
    static bool distributed_here(const cmStep* step);
    // A distributed step is not changed here: process_step keeps it (with a reference), and
    // once "Update Queues" is released each kept step is passed on to the main cluster
    // (cm::process_scale_across_step with the command's name and its option, which may be
    // null; a null command drops the kept steps without passing them on). The destructor drops
    // what was not passed on.
    void keep_for_main_cluster(cmStep* step);
    void forward_to_main_cluster(const char* command, const char* option);
    const std::vector<cmStep*>& kept_for_main_cluster() const { return forward_; }
    // Routes each entry's job (once per entry) under the step's read lock, with a plain route
    // flag. 1 when all were sent, 0 at the first failure ("Cannot send step %s").
    int route_steplist(Vector<cmStep*>* list);
    // Routes every distinct job of the list once, in first-seen order, with only the listed
    // steps (through the send filter that enableRoute reads). 1 when all were sent, 0 at the
    // first failure.
    int route_joblist(Vector<cmStep*>* list);
    // Encodes the job with `routeFlag`, holding every step of it and every machine its steps run
    // on (shared, each only tried, all tried again while one is held for writing) and the
    // stream's output until the locks are given back; 1 when it was sent.
    int routeJobHoldingMachines(Job* j, int routeFlag);
    // The ending integer and the end of record, on a stream already turned to encoding; `more`
    // (bits of QueryParms' ending integer) joins the administrator bit.
    void send_ending_integer(int more = 0);

    // Name lists, in the order requests fill them.
    Vector<string> user_list{0, 5};
    Vector<string> host_list{0, 5};
    Vector<string> step_list{0, 5};
    Vector<string> job_list{0, 5};
    Vector<string> group_list{0, 5};
    Vector<string> class_list{0, 5};
    Vector<string> seventh_list{0, 5};
    Vector<string> eighth_list{0, 5};
    Vector<string> ninth_list{0, 5};
    Vector<string> send_filter{0, 5};  // the step identifiers the current list reply sends
    Vector<string> eleventh_list{0, 5};
    Vector<int> int_list{0, 5};
    // Working words; each handler sets the ones it reads.
    int request_type;
    int request_value;
    int step_found;
    int host_filter;
    Vector<Element*> element_list{0, 5};

private:
    std::vector<cmStep*> forward_;  // one reference each
};

// QueryJobs (31, 147): the jobs of the central manager with the selected steps. Paths, first
// match wins: QUERY_ALL every job whole; QUERY_TOP_DOG the top dogs; a job or step list those;
// else the flag filters (host, user, class, group, reservation, torus steps).
class QueryJobs : public UserCommand {
public:
    QueryJobs(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    ~QueryJobs() override;

    void set_thread_control() override;
    void do_command() override;
    // Under QUERY_ALL every element; a step only when the send filter names it.
    int enableRoute(Element* e) override;
    // The requested field ids while the reply is written.
    Vector<int>* specificationVector() override;
    int validateFailure() override;
    int check_step(cmStep* step) override;
    // 1 when check_step takes every step of the job.
    int check_job(Job* job);

private:
    // The filter path's tests of one step.
    bool passesFilters(cmStep* step);

    QueryParms* parms_ = nullptr;
};

// QueryMachines (32): the machines the router yields, narrowed by enableRoute.
class QueryMachines : public UserCommand {
public:
    QueryMachines(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    ~QueryMachines() override = default;

    void set_thread_control() override;
    void do_command() override;
    // Flags exactly QUERY_ALL: any non-machine element, and a machine only when it belongs to
    // the configuration in force and has reported. Else the router decides.
    int enableRoute(Element* e) override;

    MachineRouter router;
};

// QueryClusters (18): the local cluster record under QUERY_ALL.
class QueryClusters : public UserCommand {
public:
    QueryClusters(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    ~QueryClusters() override = default;

    void do_command() override;
    // Routes the local cluster record onto the transaction's stream; the machine is not used.
    static int send_status_all(cmMachine* machine, void* transaction);
};

// QueryMeshara (150): the torus machine for the status command. The request's QueryParms names
// the query type and, in its base-partition list, the torus names (the torus name list, here
// eighth_list):
//   QUERY_ALL                the query machine, refreshed from the control system (mode 2),
//                            with every base partition;
//   QUERY_MH_BASE_PARTITION  the same, with only the listed base partitions written unless the
//                            first name is "all" (any case);
//   QUERY_MH_PARTITION       a machine of the request's own holding the listed partitions (every
//                            one the control system lists for "all"), with the query machine's
//                            name. The partitions are read and linked on the scheduling machine
//                            under "mh_machine.lock" held for reading, so that a refresh cannot
//                            wipe it meanwhile; while no backfill pass has built it yet, on the
//                            query machine, refreshed under its lock.
// Any other type, torus support off or inactive, no torus manager or machine, or a load that
// fails answers 0. The answer is two records: the integer (1: a picture follows, 0: none), then
// the machine's picture (its fast form, with the route flag 0x38000096) or an empty record.
//
// The machine answered with is locked for writing ("mh_query_machine.lock", also the request's
// own machine) from before the load until the picture is written; the answer is held in memory
// meanwhile and sent once the lock is given back. The query runs without the process-wide
// control: it reads the control system and writes to the client.
class QueryMeshara : public UserCommand {
public:
    QueryMeshara(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    ~QueryMeshara() override = default;

    void set_thread_control() override;
    void do_command() override;

private:
    // The partition query's reading onto `fresh`, whose lock the caller holds. 0 read.
    int loadPartitions(cmMhMachine* fresh);
};

#endif
