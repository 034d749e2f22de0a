// Stand-ins until the task-assignment work lands: every adapter serves the step, an assignment
// never completes a step, and nothing is started or moved. Filled by the task-assignment work.

#include <climits>

#include "cm/cm.h"

int cm::check_adapter_usage(cmStep*, Node*, Machine_Allocation*, GnAdapter::_can_service_when, int) { return INT_MAX; }

int cm::assign_step(Machine_Allocation*, cmStep*, Vector<cmMachine*>*) { return 0; }

void cm::start_step(cmStep*) {}

void cm::adjust_loadavg_machs(Vector<cmMachine*>*, Vector<int>*) {}
