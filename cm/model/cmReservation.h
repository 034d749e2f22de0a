#ifndef GANTREL_CM_CMRESERVATION_H
#define GANTREL_CM_CMRESERVATION_H

// cmReservation: the central manager's advance reservation, and the object of one occurrence of
// a recurring reservation (is_occurrence), over the library's Reservation. It adds the indexes
// of the reserved machines and of the steps bound to it, a bit set of the reserved machine
// indexes, the owner's user and group records and the machine of the owning job-queue daemon.
//
// Counting: a reservation counts once in the owner's, the group's and the cluster's
// cur_total_reservations from initializeCM until its state becomes CANCEL or COMPLETE
// (setReservationStatus); an occurrence object never counts.
//
// Ownership: reference-counted (Reservation). resnodespath holds one reference on each of its
// machines, the step indexes one on each of their steps; the owners empty them before the last
// reference goes (the destructor gives nothing back). The reservation holds a reference on
// schedd_machine, given back by the destructor; none on its user and group records, which live
// as long as the central manager.
//
// Locks: the reservation lock (Reservation) is taken for writing around every change of the
// machine list and the owner; resnodespath's own lock is taken inside it; the reservation lock
// is given up before a machine's lock is taken (cmMachine::addReservation, removeReservation).

#include <ctime>
#include <vector>

#include "cm/model/Queues.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/Reservation.h"
#include "util/BTreeManager.h"
#include "util/BitArray.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

class GroupRec;
class UserRec;
class cmStep;

// The key order of a reservation's machine index: 1 when a has the lower machine index, -1 when
// the higher, 0 when equal.
inline int machine_index_compare(void* a, void* b) {
    const int i = static_cast<cmMachine*>(a)->machineIndex();
    const int j = static_cast<cmMachine*>(b)->machineIndex();
    return i < j ? 1 : i > j ? -1 : 0;
}

// Machine pointers by address: -1, 0 or 1.
template <class T>
int elementCompare(T const* a, T const* b);
template <>
inline int elementCompare<cmMachine*>(cmMachine* const* a, cmMachine* const* b) {
    return *a < *b ? -1 : *a > *b ? 1 : 0;
}

class cmReservation : public Reservation {
public:
    // Both log "RES: A new cmReservation object has been created."; the copy takes the base's
    // data only.
    cmReservation();
    explicit cmReservation(const Reservation& r);
    // Logs "RES: cmReservation destructor entered for <id>.", gives back schedd_machine.
    ~cmReservation() override;

    string& to_string(string& out) override;
    // The base's copy of r's data; then no user or group record, the current occurrence taken
    // into the timeline.
    void setData(Reservation* r) override;

    // Binds the reservation to the job-queue daemon's machine (schedd_host) and to its records
    // (u and g, or the records of owner and group when null) and counts it in them and in the
    // cluster.
    void initializeCM(UserRec* u, GroupRec* g);

    // One machine in or out of the reservation: its name in reserved_nodes, the machine in
    // resnodespath with its bit in reservation_bitmap, and (not for an occurrence) the
    // reservation in the machine's reservation tree. A null machine is logged and ignored; a
    // machine whose name is not listed is not removed. removeMachine with keepName non-zero
    // leaves the name listed.
    void addMachine(cmMachine* m);
    void removeMachine(cmMachine* m, int keepName);
    // addMachine for each known machine of the names in order; a name no machine has is listed
    // in reserved_nodes only, as it is.
    void addMachines(Vector<string>& names);
    void addMachines(SimpleVector<cmMachine*>* list);
    void removeMachines(SimpleVector<cmMachine*>* list);
    // Every known machine of reserved_nodes out (last name first), the names kept.
    void removeAllMachines();
    // removeAllMachines, reserved_nodes emptied, then the list's machines in.
    void replaceMachines(SimpleVector<cmMachine*>* list);

    // A new owner (with its record) and a new owning group (with its record); an empty name
    // leaves that side as it is. One count moves from the old record to the new one.
    void changeReservationOwnerGroup(string new_owner, UserRec* user, string new_group, GroupRec* groupRec);

    // The state and its effects on the machines, the counts and the backfill timeline
    // (cm/reservation/ReservationQueues.cpp). A state above COMPLETE is stored and logged, with
    // no effect.
    void setReservationStatus(int new_state);

    // The setup of a reservation whose machines it now holds (cm/reservation/ReservationSetup.cpp):
    // each reserved machine asked whether it can serve (prepareForReservationUse, under its
    // lock), the invading steps preempted, the torus components checked, and the setup mail
    // queued when anything is not available. The reservation stays as it is whatever it finds.
    // The caller holds "Update Queues".
    void setupReservation();
    // The steps that would still occupy the reservation (cmStep::overlapWith), while the
    // cluster's reservation preemption is on: the preemptable ones, and the preemptable waiting
    // preemptors of the coordinator, preempted by the cluster's reservation preempt method; the
    // text names each nonpreemptable one, followed by a line feed. Takes no reservation lock.
    string preemptInvadingSteps();
    // The torus text of the setup mail: empty without a torus partition; one line when torus
    // support is off or the torus system is not active.
    string checkMhResources();
    // The setup mail (availability parallel to reserved_nodes) and the mode-reset mail (the
    // mode from before; `mode` holds the new one), to the administrators and the owner: composed
    // now and queued on cmShared::pending_mail, which the thread that gives up "Update Queues"
    // sends.
    virtual void setupErrorMail(SimpleVector<RESAvailability>& availability, string invading_steps,
                                string torus_text);
    virtual void modeResetMail(int old_mode);

    // The object that carries the live state: the current occurrence of a recurring reservation
    // (null when it has none), the reservation itself otherwise.
    cmReservation* currentOccurrence();
    // Whether the machines of this occurrence (or one-time reservation) are its own at `now`:
    // it is set up or active, or still waiting past its setup time, the setup firing next. An
    // ACTIVE_SHARED one has given its machines back.
    bool holdsMachinesAt(time_t now) const;

    // On a recurring reservation: its current occurrence made afresh, a copy of its data marked
    // as an occurrence, numbered `number` and named "<id>.<number>" (-1: neither), held in
    // first_occurrence in place of the old one. 0, or -1 when no object could be made.
    int createFirstOccurrence(int number);

    // Step binding (cm/reservation/ReservationBinding.cpp). bind_step binds a step that
    // requests this reservation: its reservation_id set (the requested occurrence kept), the
    // request emptied, its binding method defaulted from the mode when unset, filed by
    // enqueue_step and reported to its job-queue daemon. enqueue_step records the step in
    // bound_steps and files it in reswaitpath (idle-like) or resrunningstepspath (running-like);
    // a Terminated step loses its pair instead. dequeue_step takes it out of the index of its
    // state and keeps its pair. unbind_step drops the pair. A step whose reservation_id names
    // another reservation is logged and left alone. unbind_all_steps unbinds every waiting and
    // running step, queues the waiting ones again as unbound steps, leaves the running ones
    // running and reports each; the caller holds "Update Queues" and no step's lock.
    void bind_step(cmStep* step);
    void enqueue_step(cmStep* step);
    void dequeue_step(cmStep* step);
    void unbind_step(cmStep* step);
    void unbind_all_steps();

    // The number of counted reservations in the cluster.
    static int cur_total_reservations;

    // Bound steps that wait, best priority first ("reswaitpath.lock"), and that run, by name
    // ("resrunningstepspath.lock"); one reference on each.
    BTreeManager<cmStep, cmStep> reswaitpath{step_prio_compare};
    BTreeManager<cmStep, cmStep> resrunningstepspath{step_compare};
    // The reserved machines the central manager knows, by machine index; one reference each.
    BTreeManager<cmMachine, cmMachine> resnodespath{machine_index_compare};
    // Bit n set while the machine of index n is in resnodespath.
    BitArray reservation_bitmap{0, 0};
    UserRec* user_rec = nullptr;
    GroupRec* group_rec = nullptr;
    // The owning job-queue daemon's machine, with a reference; set by initializeCM.
    Machine* schedd_machine = nullptr;
    // Whether the backfill scheduler takes the current occurrence into its timeline.
    bool include_first_occurrence = true;

private:
    // Whether the name is in reserved_nodes, and at which index; the caller holds the
    // reservation lock.
    bool listed(const string& name, int* at) const;
};

// The order in which reservations take machines (cm/reservation/ReservationMachines.cpp):
// machines of the reservation being changed first, then by class for the window, earlier end of
// the running steps, machine priority and name.
int RESmachine_prio_compare(void* a, void* b);

// A step's place in the queue of the reservation it names (a reservation or requested
// reservation identifier, binding method not soft), or in "orphanpath" when that reservation
// does not exist, is not of the step's torus kind or may not be used by the step's owner; the
// removal takes it out again and clears the step's messages. Called by the step queues for
// every step they enter and leave, under "Update Queues". Without the backfill scheduler made
// at start a step's reservation ids are emptied instead. Defined with the binding
// (cm/reservation/ReservationBinding.cpp).
void enqueue_step_reservation(cmStep* step);
void dequeue_step_reservation(cmStep* step);
// Why a bound step cannot start yet, in its messages: the reservation is not active, or the
// occurrence the id names has not arrived. Nothing for an active reservation, a null step or
// reservation, or an occurrence object.
void setStepBindMessage(string id, cmStep* step, cmReservation* reservation);
// Empties the step's messages and both reservation ids and drops its pair from its
// reservation's bound_steps; the binding method stays. Neither moves the step between queues
// nor reports it: the caller dequeues before, enqueues after and reports (sendJobBindInfo).
void unbind_step(cmStep* step);

// Writes every reservation of global_reservation_path, in key order, to the file at `path`,
// made afresh (cm/model/DumpFile.h), while the dump category (0x400000) is on; otherwise does
// nothing. Each reservation is its to_string text and a line feed; the index's lock is held for
// reading over the walk.
void print_cmReservation(char* path);

// The conflict rules of the resynchronisation with a job-queue daemon
// (cm/reservation/ReservationRecovery.cpp); the caller holds "Update Queues" and
// "global_reservation_path.lock" for reading. overlap_resource: whether a, taken at the
// occurrence that starts at ta, and b at tb hold the same resources: 1 shared, 0 none, -1 a
// torus reservation without a partition for ta. recover_reservation: false when the received
// reservation must be discarded for the existing one; true when it may stay as far as that one
// goes, the existing one then appended once, with a reference and no pending occurrences, to
// the candidates when it lost.
int overlap_resource(Reservation* a, time_t ta, Reservation* b, time_t tb);
bool recover_reservation(Reservation* received, cmReservation* existing, std::vector<cmReservation*>& candidates);

#endif
