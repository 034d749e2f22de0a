#ifndef GANTREL_CM_CM_H
#define GANTREL_CM_CM_H

// cm: the central manager's process object. Exactly one exists; cm::thecm points to it.
// Everything the daemon keeps for the whole cluster lives here. Members are added as the
// components that use them are built; the base becomes GnNetProcess with the process framework.

#include <ctime>

#include "thread/Semaphore.h"
#include "util/SimpleVector.h"

class cmMachine;
class Scheduler;

class cm {
public:
    cm();
    virtual ~cm();
    cm(const cm&) = delete;
    cm& operator=(const cm&) = delete;

    static cm* thecm;

    // Epoch of the daemon: rescan stamps are microseconds since this time.
    time_t start_time = 0;
    // Load-average increment applied when steps start on a machine; set by init_params.
    double loadavg_increment = 0.0;
    // The number the next cmMachine receives.
    int MachineNumber = 0;
    // The scheduler; made once by init_params.
    Scheduler* scheduler = nullptr;
    // Machines indexed by machine number.
    SimpleVector<cmMachine*> machine_by_number;
    // The "Update Queues" lock over all step queues.
    Semaphore update_queues_lock;
    // The "MachineNumber" lock of MachineNumber and machine_by_number.
    Semaphore machine_number_lock;
};

#endif
