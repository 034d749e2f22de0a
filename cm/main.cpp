// Gantr_negotiator: the central manager. The one process object runs the framework's process
// main, which drives the daemon through the object's hooks; when it returns the object goes. A
// stop on a signal ends the process from within (cm::shutdown).

#include "cm/cm.h"

int main(int argc, char** argv) {
    cm* process = new cm;
    process->main(argc, argv);
    delete process;
    return 0;
}
