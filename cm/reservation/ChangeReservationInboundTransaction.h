#ifndef GANTREL_CM_RESERVATION_CHANGERESERVATIONINBOUNDTRANSACTION_H
#define GANTREL_CM_RESERVATION_CHANGERESERVATIONINBOUNDTRANSACTION_H

// ChangeReservation (124): the owner of a reservation, or an administrator, changes it. The
// request is read, checked against the reservation's state, the requester's rights and the
// limits of the users and groups involved, and only then applied; the owning job-queue daemon
// then receives the changed copy (its own 124). The answer is one integer: 0, or a negative
// return code (job/Reservation.h). Whatever is refused leaves the reservation as it was.
//
// The requester and his administrator status are the connection's. A request naming a job step
// waits up to ten seconds for the step to arrive (the command may have just submitted it); the
// wait gives the process-wide control up, so the daemon serves others meanwhile.
//
// Locks, in order: "serverpath" (read), "Update Queues" (write), the preemption coordinator's
// "JobStartPreemptCollection" (write); fast-path interruption is off while they are held. The
// answer and the copy for the daemon go out once they are given up: writing to the socket
// gives the control away, and a pass taking it meanwhile would wait for those locks with it.
//
// Applied here: owner and owning group, the user and group lists, the SHARED and
// REMOVE_ON_IDLE modes, the binding method, and new times and new resources: the timeline is
// rebuilt from now without the reservation's own holds (the machines of one in SETUP or ACTIVE
// are released for the request and held again after it), the other reservations' occurrences
// that meet the new window are entered, and the machines are chosen for it. A whole recurring
// reservation (a new schedule, expiration, duration or machines) is selected from its first
// changed occurrence over the whole timeline; when no one machine set holds throughout, each
// later occurrence that needs other machines gets them as an alternate, held on the timeline.
// Its waiting current occurrence is then made again from the changed reservation. A failed
// selection changes nothing.
//
// A torus change gets a partition for the new window; a whole recurring reservation whose
// partition does not hold throughout gets one for each later occurrence, each recorded as an
// alternate. A torus change is refused (-13) only when the first window has no partition.

#include <list>
#include <vector>

#include "cm/model/cmMachine.h"
#include "cm/reservation/RecurringSelection.h"
#include "cm/service/UserCmd.h"
#include "job/RecurringSchedule.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

class GroupRec;
class UserRec;
class cmReservation;
class cmStep;
class MhPartition;

class ChangeReservationInboundTransaction : public UserCommand {
public:
    // Node change kinds.
    enum : int {
        RESERVATION_BY_NODE = 4,
        RESERVATION_ADD_NUM_NODE = 5,
        RESERVATION_BY_HOSTLIST = 6,
        RESERVATION_ADD_HOSTS = 7,
        RESERVATION_DEL_HOSTS = 8,
        RESERVATION_BY_JOBSTEP = 9,
        RESERVATION_BY_MH_CNODE = 21,
    };

    ChangeReservationInboundTransaction(GnStream& s, Machine* m);
    ~ChangeReservationInboundTransaction() override;

    void do_command() override;

    // 0 when the body was read and copied, -1 otherwise.
    int receiveRequestfromAPI();
    // 0 or a negative return code, kept in return_code too.
    int checkRequest();
    int checkLimits();
    int prepareResourceSpaceForSelectResources();
    int selectMachines();
    int selectMesharaResources();
    int changeReservation();

    int start_time_change = -1;
    int start_time_value = 0;
    int start_time = 0;
    int duration_change = -1;
    int duration_value = 0;
    int duration = 0;
    int node_change = -1;
    int number_of_nodes = 0;
    int target_number_of_nodes = 0;
    int number_of_mh_cnodes = 0;
    Vector<string> node_list_input{0, 5};
    Vector<string> hosts_to_select{0, 5};
    string job_step;
    int shared_mode = -1;
    int remove_on_idle_mode = -1;
    int user_list_change = -1;
    Vector<string> user_list{0, 5};
    int group_list_change = -1;
    Vector<string> group_list{0, 5};
    int group_change = -1;
    string new_group;
    int owner_change = -1;
    string new_owner;
    int isGNadmin = 0;
    string requestor;
    string reservation_id;
    int return_code = 0;
    UserRec* owner_record = nullptr;
    GroupRec* group_record = nullptr;
    cmStep* step = nullptr;                 // one reference
    cmReservation* reservation = nullptr;   // one reference, unless it is recurring_parent's occurrence
    cmReservation* recurring_parent = nullptr;  // holds the lookup's reference when set
    int change_time_period = 1;
    int change_machine_resources = 1;
    int begin_time = 0;
    int end_time = 0;
    int nodes_to_add = 0;
    int nodes_to_delete = 0;
    int nodes_to_select = 0;
    bool mh_request = false;
    int expiration = 0;  // 0 none given, -1 never
    bool expiration_changed = false;
    int binding_method = 0;
    bool first_occurrence_only = false;
    RecurringSchedule new_schedule;
    bool schedule_changed = false;
    int setup_lead = 0;
    // The selection's results: the new machine set (or the existing machines that stay good),
    // further machines to add, machines and unknown host names to take out. The lists are the
    // transaction's; their machines carry no reference of theirs.
    SimpleVector<cmMachine*>* selected_machines = nullptr;
    SimpleVector<cmMachine*>* machines_to_add = nullptr;
    MhPartition* selected_partition = nullptr;  // the torus choice; one reference
    SimpleVector<cmMachine*> machines_to_delete{0, 5};
    SimpleVector<string> names_to_delete{0, 5};
    int occurrence_space = -1;
    // The reservation or occurrence whose machine holds were released for the selection.
    cmReservation* released_reservation = nullptr;
    // A whole recurring reservation's selection: the recurring reservations taken as holding
    // their machines throughout (no references of these lists), the time from which no known
    // conflict remains, and the later occurrences that need other machines (start i goes with
    // host list i).
    std::list<cmReservation*> mismatching_reservations;
    std::list<cmReservation*> overlapping_reservations;
    int conflict_horizon = 0;
    std::vector<long> new_alternate_times;
    std::vector<Vector<string>> new_alternate_hosts;
    std::vector<MhPartition*> new_alternate_partitions;  // torus: one a later occurrence; a reference each

    int selectAltResourceForRecurringReservation(RESPrio level);

private:
    bool wholeRecurring() const;
    int refuse(int code);
    int checkWindow(int now, long advance);
    int checkNodeChange();
    int checkJobStep();
    void applyModes(cmReservation* r, bool log);
    void reply(int value);
    RESPrio requesterLevel() const { return isGNadmin ? RESPRIO_ADMIN : RESPRIO_ANYONE; }
    // The host-list selection of `names` over the window, with `allowed` unavailable ones
    // admitted; the code of a failure in return_code (-13 when the selection gave none).
    SimpleVector<cmMachine*>* selectHosts(const Vector<string>& names, cmReservation* existing, int allowed);
    int selectOneTime();
    int selectRecurring();
    int selectByHostList();
    // The machines for one occurrence's window over the current range, by the kind of node
    // change; `first` for the first occurrence alone, whose kind "none" keeps the reserved
    // hosts. A new list, or null; the number of machines gathered for it in `gathered`.
    SimpleVector<cmMachine*>* selectOccurrence(int begin, int end, bool first, int* gathered = nullptr);
    // The torus partition for a window by the kind of change (job step or compute nodes), with
    // this reservation as the existing one; null when none.
    MhPartition* selectPartition(int begin, int end, RESPrio level);
    RecurringWindow recurringWindow();
    void prepareRecurring();
    void applyRecurring();
    int removeByCount();
    int removeNamedHosts();
    // The held machines given back to a reservation released for the selection.
    void holdReleasedAgain();
    // The set-aside allocations of the reservation's own occurrences back on the timeline.
    void restoreKeptAllocations();
    void applyMachines();
    void recordOccurrenceAlternate();
    // The lookup's reference, kept on the reservation found by id.
    cmReservation* found() const { return recurring_parent ? recurring_parent : reservation; }

    bool changed = false;  // the change was applied: answer 0 and send the copy
};

#endif
