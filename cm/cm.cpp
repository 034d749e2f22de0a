#include "cm/cm.h"

#include "cm/cmFairShareHashtable.h"
#include "cm/cmJob.h"
#include "cm/cmMachine.h"
#include "cm/cmMhPartitionManager.h"
#include "cm/cmReservation.h"
#include "cm/cmStep.h"
#include "util/cstr.h"

cm* cm::thecm = nullptr;

cm::cm()
    : jobpath(job_id_compare),
      global_reservation_path(reservation_id_compare),
      update_queues_lock(1, 0),
      machine_number_lock(1, 0) {
    thecm = this;
    start_time = time(nullptr);
    Step::_allocFcn = allocStep;
    Job::_allocFcn = allocJob;
    Machine::_allocFcn = alloccmMachine;
    MachineNumber = 0;
    fair_share_table = new cmFairShareHashtable("globalCMFairShareHashtable");
}

cm::~cm() {
    delete fair_share_table;
    delete mh_partition_manager;
    if (thecm == this) thecm = nullptr;
}

Step* cm::allocStep() { return new cmStep; }

Job* cm::allocJob() { return new cmJob; }

Machine* cm::alloccmMachine() { return new cmMachine; }

int cm::createJobKey() { return job_keys.createJobKey(); }

int cm::recordJobKey(cmStep* step, int key) { return job_keys.recordJobKey(step, static_cast<unsigned int>(key)); }

int cm::returnJobKey(cmStep* step, int key) { return job_keys.returnJobKey(step, static_cast<unsigned int>(key)); }

int job_id_compare(void* stored, void* key) {
    int r = strcmpx(static_cast<cmJob*>(stored)->id().c_str(), static_cast<string*>(key)->c_str());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int step_id_compare(void* stored, void* key) {
    int r = strcmpx(static_cast<cmStep*>(stored)->id().c_str(), static_cast<string*>(key)->c_str());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
