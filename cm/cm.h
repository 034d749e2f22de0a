#ifndef GANTREL_CM_CM_H
#define GANTREL_CM_CM_H

// cm: the central manager's process object. Exactly one exists; cm::thecm points to it.
// Everything the daemon keeps for the whole cluster lives here: the trees of steps, jobs,
// machines and reservations, the time-delay queues, the locks that guard them, the scheduler,
// the job keys and the fair-share table. Members are added as the components that use them are
// built; the base becomes GnNetProcess with the process framework.

#include <ctime>

#include "cm/InactiveQueue.h"
#include "job/JobKeys.h"
#include "thread/Semaphore.h"
#include "util/BTreeManager.h"
#include "util/SimpleVector.h"
#include "util/string.h"

class cmFairShareHashtable;
class cmJob;
class cmMachine;
class cmMhPartitionManager;
class cmReservation;
class cmStep;
class Job;
class Machine;
class Scheduler;
class Step;

// Compare function of "global_steppath": a stored step against a key string, the sign of
// strcmpx of the step's identifier and the key's text.
int step_id_compare(void* stored, void* key);

class cm {
public:
    cm();
    virtual ~cm();
    cm(const cm&) = delete;
    cm& operator=(const cm&) = delete;

    static cm* thecm;

    // The allocators given to the library, so that decoded steps and jobs are the central
    // manager's own classes.
    static Step* allocStep();
    static Job* allocJob();
    static Machine* alloccmMachine();

    // The job keys of dispatched steps, from job_keys.
    int createJobKey();
    int recordJobKey(cmStep* step, int key);
    int returnJobKey(cmStep* step, int key);

    // Epoch of the daemon: rescan stamps are microseconds since this time.
    time_t start_time = 0;
    // Load-average increment applied when steps start on a machine; set by init_params.
    double loadavg_increment = 0.0;
    // The number the next cmMachine receives.
    int MachineNumber = 0;
    // The scheduler; made once by init_params.
    Scheduler* scheduler = nullptr;
    // Every job by job identifier.
    BTreeManager<cmJob, string> jobpath;
    // Jobs whose steps are all complete, forgotten after a delay.
    class InactiveQueue InactiveQueue;
    // Machines indexed by machine number.
    SimpleVector<cmMachine*> machine_by_number;
    // Every reservation by id.
    BTreeManager<cmReservation, string> global_reservation_path;
    // The fair-share table, "globalCMFairShareHashtable".
    cmFairShareHashtable* fair_share_table = nullptr;
    // The "Update Queues" lock over all step queues.
    Semaphore update_queues_lock;
    // The "MachineNumber" lock of MachineNumber and machine_by_number.
    Semaphore machine_number_lock;
    // The job-key allocator.
    JobKeys job_keys;
    // Torus partitions by id; made by init_params on torus systems.
    cmMhPartitionManager* mh_partition_manager = nullptr;
    // Every step by step identifier.
    BTreeManager<cmStep, string> global_steppath{step_id_compare};
};

// Compare function of "jobpath": a stored job against a key string, the sign of strcmpx of
// the job's identifier and the key's text.
int job_id_compare(void* stored, void* key);

#endif
