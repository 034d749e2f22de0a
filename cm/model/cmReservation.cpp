#include "cm/model/cmReservation.h"

#include "cm/model/DumpFile.h"
#include "cm/model/Queues.h"
#include "cm/model/cmMachine.h"
#include "log/dprintf.h"
#include "util/cstr.h"

int RESmachine_prio_compare(void* a, void* b) { return machine_prio_compare(a, b); }

void print_cmReservation(char* path) {
    if (!dprintf_flag_is_set(D_DUMP)) return;
    DumpFile file(path);
}

void cmReservation::addMachine(cmMachine* m) {
    if (!m) return;
    bool listed = false;
    for (int i = 0; i < reserved_nodes.size() && !listed; i++) listed = reserved_nodes[i] == m->name();
    if (!listed) reserved_nodes.insert(m->name());
    m->addReservation(this);
}

// Filled by the reservation work.
void enqueue_step_reservation(cmStep*) {}
void dequeue_step_reservation(cmStep*) {}
