/*
 * Each timer run hands the process object its interval in whole seconds, so 2500 becomes 2.
 */
#include "cm/core/MonitorMachines.h"

#include "cm/core/cm.h"
#include "log/dprintf.h"

void MonitorMachines::IntervalAction() {
    dprintfx(D_COMMAND, "MonitorMachines::IntervalAction: Entered\n");
    if (cm::thecm) cm::thecm->monitor_machines(interval / 1000);
    dprintfx(D_COMMAND, "MonitorMachines::IntervalAction: Exiting\n");
}
