#ifndef GANTREL_CM_JOBSTARTPREEMPTCOLLECTION_H
#define GANTREL_CM_JOBSTARTPREEMPTCOLLECTION_H

// JobStartPreemptCollection: the preemption coordinator, one per process. It keeps the steps that
// wait to start until the running steps chosen as their victims have been preempted: the waiting
// preemptors in order of registration, the victims whose preemption is under way, and the
// victims to be preempted as soon as they run; and the backfill scheduler it works for.
//
// It is made on first use by theInstance(), the one creator every user shares, and lives until
// the process ends. `me` is written once, under the creator's mutex; read it through
// theInstance() or existing(). The records and the scheduler pointer are guarded by `lock`
// ("JobStartPreemptCollection"), which comes after "Update Queues" and before machine and step
// locks; the process start-up records the scheduler while it holds the configuration lock. The
// records reach it as their PreemptCoordinator (cm/model/PreemptCoordinator.h), which holds the
// lock and the place type of startingList.

#include <ctime>
#include <list>
#include <set>
#include <vector>

#include "cm/model/PreemptCoordinator.h"
#include "thread/Semaphore.h"
#include "util/Vector.h"
#include "util/string.h"

class Hard;
class cmStep;
class PreemptPendingCMStepContainer;
class StartingCMStepContainer;

// The order of the victims' set: by the whole address of their steps, so that the set holds at
// most one record per step and two steps never share one.
struct lt_pp_container_p {
    bool operator()(const PreemptPendingCMStepContainer* a, const PreemptPendingCMStepContainer* b) const;
};

// One victim whose preemption is under way: its step, the preemptor that chose it (the
// starting list's end: none) and those that wait for it besides, whether a report said it was
// preempted or ended, how it is preempted (0 suspend, 1 vacate, 2 remove, 3 system hold, 4 user
// hold) and whether it was put on the to-be-preempted list. Owned by the collection.
class PreemptPendingCMStepContainer {
public:
    typedef PreemptCoordinator::position_t position_t;
    typedef std::set<PreemptPendingCMStepContainer*, lt_pp_container_p>::iterator pending_t;

    PreemptPendingCMStepContainer(cmStep* s, position_t preemptor, int method)
        : step(s), directPreemptor(preemptor), preemptMethod(method) {}
    virtual ~PreemptPendingCMStepContainer() = default;
    PreemptPendingCMStepContainer(const PreemptPendingCMStepContainer&) = delete;
    PreemptPendingCMStepContainer& operator=(const PreemptPendingCMStepContainer&) = delete;

    enum { SUSPEND = 0, TERMINATE = 1 };
    // SUSPEND for the suspend method, TERMINATE for every other.
    virtual int getPreemptMethod() const { return preemptMethod == 0 ? SUSPEND : TERMINATE; }
    // Whether a report said so, or the step is Preempted, Completed, Removed, Canceled, Vacated
    // or Terminated.
    virtual bool isPreempted() const;
    // Whether the step is Running or Pending.
    virtual bool isPreemptable() const;

    // The victim has no direct preemptor any more.
    void removeDirectDependency();
    // Drops one entry of indirectPreemptors, or the entry of that preemptor (logged either
    // way; an absent one changes nothing).
    void removeIndirectDependency(std::list<position_t>::iterator entry);
    void removeIndirectDependency(position_t preemptor);
    // Unlinks the victim (at `self` in the set) from every preemptor that waits for it
    // indirectly.
    void removeIndirectPreemptorDependencies(pending_t self);
    // The step's write lock; a null step is logged and nothing is taken.
    void lock_step();
    void unlock_step();
    // Preempts the victim by its method under its write lock: a victim still starting goes on
    // the to-be-preempted list (once), a Running or Pending one is suspended, vacated, removed
    // or vacated on hold with the requester "Gantrel", any other is logged and left. `reason`,
    // when given, is stored as what preempts it in place of the direct preemptor's id.
    void preempt(const char* reason);
    // The victim and its preemptors (category 20).
    void print();

    cmStep* step;
    position_t directPreemptor;
    std::list<position_t> indirectPreemptors;
    bool preempted = false;
    int preemptMethod;
    bool preemptWhenStarted = false;
};

// One waiting preemptor: its step, the victims it preempts itself (direct) and those other
// preemptors preempt whose end it waits for too (indirect), each a place in the collection's
// preemptPendingSet; the method of its own projected accounting (SUSPEND when the step was
// Preempted at registration, TERMINATE otherwise); and when it was registered. Owned by the
// collection; made by the registration.
class StartingCMStepContainer {
public:
    typedef PreemptPendingCMStepContainer::pending_t pending_t;
    typedef PreemptCoordinator::position_t position_t;

    explicit StartingCMStepContainer(cmStep* s);
    StartingCMStepContainer(const StartingCMStepContainer&) = delete;
    StartingCMStepContainer& operator=(const StartingCMStepContainer&) = delete;

    // Non-zero when the preemptor may start: it is Idle or Preempted and, for a scale-across
    // step, the main cluster ordered its start; for any other step every victim is preempted
    // (and a torus step's interfering partitions are free).
    int isIndependent();
    int isIndependentDirectly();
    int isIndependentIndirectly();

    // Drops the indirect victim at that place (logged either way).
    void removeIndirectDependency(pending_t victim);
    // Every direct victim that is preempted leaves the set and is deleted.
    void removePreemptSuccessDirectDependencies();
    // Cuts every link of the record (at `self` in the starting list): preempted direct victims
    // go, the others stay without a preemptor, the indirect ones forget it.
    void removeAllDependencies(position_t self);

    // The preemptor's write lock, unless its step is `locked` (held by the caller already).
    void lock_step(cmStep* locked);
    void unlock_step(cmStep* locked);
    // The write locks of the direct victims' steps in list order, passing over `locked`;
    // released in the same order.
    void lock_p_steps(cmStep* locked);
    void unlock_p_steps(cmStep* locked);
    // The preemptor and its victims, when categories 17 and 20 are both on.
    void print();
    // Empties the list, then names the step of each direct victim in order.
    void buildPreemptWaitList(Vector<string>* list);

    cmStep* step;
    std::list<pending_t> directDependencies;
    std::list<pending_t> indirectDependencies;
    int method;
    time_t creationTime;
};

class JobStartPreemptCollection : public PreemptCoordinator {
public:
    JobStartPreemptCollection(const JobStartPreemptCollection&) = delete;
    JobStartPreemptCollection& operator=(const JobStartPreemptCollection&) = delete;

    // The collection, made empty when there is none yet.
    static JobStartPreemptCollection* theInstance();
    // The collection when it has been made, else null; makes none.
    static JobStartPreemptCollection* existing();
    // Clears the scheduler pointer when it designates `scheduler`, so that the collection never
    // points to a scheduler that is gone.
    static void forgetScheduler(Hard* scheduler);

    static JobStartPreemptCollection* me;

    // A step has started or resumed: a victim chosen while it was still starting is preempted
    // now by its method. The caller holds "Update Queues" and `lock` for writing, not the step's
    // lock.
    void startSuccessEventHandler(cmStep* step);
    // The step has ended. Its data-staging dependants and its persistent top dog are followed
    // up; as a victim it is preempted for good, its preemptors released (an independent direct
    // preemptor is pulled out, to be started by postTerminateSuccessEventHandler; a dependent one
    // gives back its extra); as a waiting preemptor it leaves with its projection. Answers the
    // place of its direct preemptor, or startingList.end(). The caller holds `lock` for writing
    // and the step's lock; the range is left at V0.
    position_t terminateSuccessEventHandler(cmStep* step) override;
    // The follow-up at the place terminateSuccessEventHandler returned, once the step is queued
    // again: an independent preemptor starts, another takes its extra without the victims that
    // are gone; nothing at the end. The caller holds `lock` for writing.
    void postTerminateSuccessEventHandler(cmStep* step, position_t position) override;
    // The step was reported preempted: as a victim it is no longer awaited and the preemptors
    // that became independent start; as a waiting preemptor it gives back what it had taken.
    // The caller holds `lock` for writing and the step's write lock; the range is left at V0.
    void preemptSuccessEventHandler(cmStep* step);
    // Start of a backfill pass: the independent preemptors start, and every other one whose
    // direct victims include a preempted one has its extra recomputed without them. Takes
    // `lock` itself.
    void removePreemptSuccessCMSteps();
    // End of a backfill pass: waiting preemptors registered more than 1800 s before `now` (the
    // clock when not given) are dropped. Takes `lock` itself.
    void removeStuckStartingCMSteps();
    void removeStuckStartingCMSteps(time_t now);
    // Drops the preemptor at `position`: its extra goes back, its preempted victims leave, the
    // others stay without a preemptor. The step keeps its state and is considered again.
    void removeStuckStartingCMStep(position_t position);

    // Refills the step's preempt wait list with its direct victims as a waiting preemptor
    // (empty when it is none) and marks it up to date; the number of entries. The caller holds
    // `lock` (reading is enough) and the step's write lock.
    int buildPreemptWaitList(cmStep* step);
    int buildPreemptWaitList(StartingCMStepContainer* c);

    // Registration of a step the scheduler starts (JobStartPreemptDispatch.cpp). A step that
    // preempts nothing and need not wait starts at once, taking over the donors' windows; any
    // other becomes a waiting preemptor: recorded, its direct victims preempted, its projected
    // extra taken off the timeline and the windows it takes over recorded. The caller holds
    // `lock` and the step's promotable read lock. The one-argument form has no victims and no
    // donors.
    void addStartingCMStep(cmStep* step, std::vector<cmStep*>& direct, std::vector<cmStep*>& indirect,
                           std::vector<cmStep*>& donors);
    void addStartingCMStep(cmStep* step);
    // Takes back a waiting preemptor chosen as a victim: a step already starting or running is
    // preempted (vacated rather than suspended when it runs on borrowed windows), and the record
    // goes. The caller holds `lock`.
    void preemptStartingCMStep(StartingCMStepContainer* c);

    // The start of a step: its machines verified, its job-start fit completed, its resources
    // charged, its timeline container made, then the start order (a Preempted step: the resume
    // order). A step whose checks fail stays in its queue unassigned. The caller holds the
    // step's promotable read lock (the locking form takes it); the coscheduled form starts every
    // member of the step's set, the others each under its own lock.
    void dispatchStartSingleCMStepTransaction(cmStep* step);
    void dispatchStartCMStepTransaction(cmStep* step);
    void dispatchStartCMStepTransactionWithLocking(cmStep* step);
    // A waiting preemptor leaves the collection: its projected extra given back, its preempted
    // victims dropped, its wait list emptied (pullOut); then started and its record deleted
    // (dispatch), the victims not yet preempted unlinked from it first. The caller holds `lock`
    // for writing; `locked` is a step whose lock the caller holds.
    void pullOutStartableCMStep(StartingCMStepContainer* c, cmStep* locked);
    void dispatchStartableCMStep(position_t position);
    void startStartableCMStep(position_t position, cmStep* locked);
    // Starts, in registration order, every waiting preemptor that is independent and has no
    // data-staging dependency. Takes `lock` for writing.
    void startStartableCMSteps();

    // The adapter windows a preemptor takes over from its direct victims (waiting) and from the
    // donors: for an Idle preemptor what it uses of whose windows and the surplus freed; for a
    // Preempted one, the donors' and suspended victims' windows back in the free count. The
    // caller holds the donors' locks and, waiting, the victims' and the machines' locks.
    void recordPreemptionWindowInfo(cmStep* preemptor, std::vector<cmStep*>& donors, bool waiting);
    void recordPreemptedResumeByPreemption(cmStep* preemptor, std::vector<cmStep*>& donors, bool waiting);

    typedef PreemptPendingCMStepContainer::pending_t pending_t;
    typedef std::vector<PreemptPendingCMStepContainer*>::iterator to_be_preempted_t;

    // The place of the first waiting preemptor of the step (or of the record's step) in
    // startingList, or its end.
    position_t findStartingStep(cmStep* step);
    position_t findStartingStep(StartingCMStepContainer* c);
    // Appends a waiting preemptor and answers its place. While a pass has its timeline space,
    // a preemptor that is not Remove Pending gets a container there (V0 to its expected end).
    position_t insertStartingCMStepContainer(StartingCMStepContainer* c);
    // Unlinks the waiting preemptor at `position` (the list's end: not listed), takes it out
    // of the list and deletes it; its step is no longer a starting step and its wait list is
    // empty and current. The one-argument form finds the position by the record's step. Its
    // container leaves the pass's timeline space first (logged when it is not found).
    void removeStartingCMStep(StartingCMStepContainer* c, position_t position);
    void removeStartingCMStep(StartingCMStepContainer* c);

    // The place of the step's victim record in preemptPendingSet, or the set's end.
    pending_t findPreemptPendingStep(cmStep* step);
    pending_t findPreemptPendingStep(PreemptPendingCMStepContainer* record);
    // The place of the step's victim record, made (method suspend, no preemptor) when absent.
    // The caller holds `lock` for writing.
    pending_t getPreemptPendingCMStepContainer(cmStep* step);

    // The to-be-preempted list: victims still starting when chosen, preempted once they run.
    // Searched from the front by step.
    to_be_preempted_t findToBePreemptedStep(cmStep* step);
    to_be_preempted_t findToBePreemptedStep(PreemptPendingCMStepContainer* record);
    // Appends the record (a second one of its step is logged and refused) and marks it.
    void addToBePreemptedStep(PreemptPendingCMStepContainer* record);
    // Takes the entry of the record's step off the list, when there is one (logged either way).
    void removeToBePreemptedStep(PreemptPendingCMStepContainer* record);

    // The waiting preemptors, then the victims (category 20).
    void print();

    std::list<StartingCMStepContainer*> startingList;  // position_t is a place in it
    std::set<PreemptPendingCMStepContainer*, lt_pp_container_p> preemptPendingSet;
    std::vector<PreemptPendingCMStepContainer*> toBePreemptedList;
    Hard* scheduler = nullptr;

private:
    // The victim at `at` has no direct preemptor: its indirect preemptors forget it (each
    // starting when independent, its wait list made stale otherwise) and the record goes.
    void releaseIndirectPreemptors(pending_t at, cmStep* locked);
    // The step's waiting-preemptor record, when there is one, gives back its windows and extra
    // and goes; false when the step has none.
    bool dropReportedPreemptor(cmStep* step);
    // A torus step's partition made ready for its start, under "mh_part_manager.lock": the own
    // partitions it shares hardware with removed from the control system; a new one defined,
    // booted and handed to the step's users, an own one handed to the job's owner; the step
    // linked to it and told what it was given; a booted one given back to the real amounts
    // that the step's own use then takes. False, the step's assignment dropped and the failure
    // in its messages, when it cannot start.
    bool startTorusPartition(cmStep* step);
    // An ended torus step's partitions: those it waited for, and its own once freed or left to
    // be reused, go on the partition manager's terminating-and-available list; a victim's
    // preemptors wait for its partition. `victim`: the step's record in preemptPendingSet, or
    // the set's end.
    void endTorusPartition(cmStep* step, pending_t victim);

    JobStartPreemptCollection();
    ~JobStartPreemptCollection() = default;
};

#endif
