#ifndef GANTREL_CM_RESERVATION_MAKERESERVATIONINBOUNDTRANSACTION_H
#define GANTREL_CM_RESERVATION_MAKERESERVATIONINBOUNDTRANSACTION_H

// MakeReservation (123): a job-queue daemon relays a user's make request. The central manager
// checks it, places its window on the backfill timeline among the other reservations, chooses
// the machines or the torus partition (and, for a recurring request whose choice is not free over
// its whole range, the machines of each later occurrence that needs others, or each later
// occurrence's partition), creates and admits the reservation, binds the job step it was made
// for and tells the daemon. The answer is one integer: 0, or a negative return code
// (job/Reservation.h).
//
// Who may send it: a daemon identity on a machine whose stanza runs a job-queue daemon, and
// only for its own reservations (the body's schedd_host names that machine or one of its
// aliases). The daemon fills the owner and the administrator flag from its own authenticated
// requester; anyone else is refused with a line and -19, so that nobody can reserve for another
// user or as an administrator by writing the body.
//
// Locks, in order: "serverpath" (read), "Update Queues" (write), the preemption coordinator's
// "JobStartPreemptCollection" (write; given up only around the backfill pass set-up). The
// fast-path interruption of timeline searches is off for the request. Whatever the request put
// on the timeline goes when it ends, but for the kept allocations of a new recurring
// reservation's alternate occurrences. The answer is written once the locks are given up, and
// the new reservation's data is queued for its daemon after the answer; the bindings of steps
// are queued while the locks are held.
//
// Torus requests (method 21, torus job steps) get a partition of the torus machine that the
// control system does not define; a recurring one whose later occurrences find none is refused
// -13.

#include <list>
#include <vector>

#include "cm/model/cmMachine.h"
#include "cm/reservation/RecurringSelection.h"
#include "cm/service/UserCmd.h"
#include "job/RecurringSchedule.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

class GnMakeReservationParms;
class GroupRec;
class Hard;
class ResourceAllocation;
class UserRec;
class cmReservation;
class cmStep;
class MhPartition;

class MakeReservationInboundTransaction : public UserCommand {
public:
    // How the resources are asked for.
    enum : int {
        RESERVATION_BY_NODE = 4,
        RESERVATION_BY_HOSTLIST = 6,
        RESERVATION_BY_JOBSTEP = 9,
        RESERVATION_BY_MH_CNODE = 21,
    };

    MakeReservationInboundTransaction(GnStream& s, Machine* m);
    ~MakeReservationInboundTransaction() override;

    void do_command() override;

    // 0 when the body was read and copied, -1 otherwise.
    int receiveRequestfromSchedd();
    // 0 or a negative return code, kept in rc too.
    int checkRequest();
    int checkLimits();
    int prepareResourceSpaceForSelectResources();
    int selectMachines();
    int selectMesharaResources();
    int selectAltResourceForRecurringReservation(RESPrio who_can_reserve);
    int makeReservation();

    int start_time = 0;
    int duration = 0;
    int data_type = 0;
    int number_of_nodes = 0;
    int number_of_mh_cnodes = 0;
    Vector<string> node_list{0, 5};
    string job_step;
    unsigned int mode = 0;
    Vector<string> user_list{0, 5};
    Vector<string> group_list{0, 5};
    string gn_group;
    string owner;
    int is_administrator = 0;
    string schedd_host;
    string submit_host;
    int reservation_number = 0;
    int rc = 0;
    string reservation_id;
    SimpleVector<cmMachine*>* selected_machines = nullptr;  // owned
    MhPartition* mh_partition = nullptr;                    // the torus choice; one reference
    UserRec* user_rec = nullptr;
    GroupRec* group_rec = nullptr;
    cmStep* step = nullptr;  // one reference
    bool duplicate = false;
    bool torus = false;
    int expiration = 0;  // recurring only: 0 not given, -1 never
    RecurringSchedule schedule;
    std::list<cmReservation*> mismatching_recurring;
    std::list<cmReservation*> overlapping_recurring;
    int window_space = -1;
    std::vector<long> alternate_start_times;
    std::vector<Vector<string>> alternate_host_lists;
    std::vector<MhPartition*> alternate_partitions;  // torus: one a later occurrence; a reference each
    int search_end = 0;
    cmReservation* made = nullptr;  // the new reservation until it is reported; one reference

private:
    bool recurring() const { return schedule.crontabSet(); }
    // The window of the first occurrence: its setup begin and its end.
    int windowBegin() const;
    int windowEnd() const;
    RESPrio requesterLevel() const { return is_administrator ? RESPRIO_ADMIN : RESPRIO_ANYONE; }
    // The peer test before the body is read, and the body's daemon after; false (with the
    // refusal logged) when the request is not taken.
    bool fromJobQueueDaemonHost();
    bool fromRequestsDaemon();
    // The job-step checks of checkRequest under the step's write lock.
    int checkJobStep();
    // The new schedule's window for the sweep and the walk over its occurrences.
    RecurringWindow recurringWindow();
    // The selection by count or by job step over the current range, for the window; null when
    // none.
    SimpleVector<cmMachine*>* selectForWindow(int begin, int end, RESPrio level);
    // The torus selection by job step or by compute nodes for the window; null when none.
    MhPartition* selectPartitionForWindow(int begin, int end, RESPrio level);
    // Drops every choice made: the alternates, the first occurrence's machines or partition.
    void dropAlternates();
    void reply(int value);

    Hard* scheduler = nullptr;
};

#endif
