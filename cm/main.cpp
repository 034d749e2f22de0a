// Gantr_negotiator: the central manager. The one process object runs the framework's process
// main, which drives the daemon through the object's hooks; when it returns the object goes. A
// stop on a signal ends the process from within (cm::shutdown).

#include "cm/core/cm.h"

#include <malloc.h>

#include "api/Version.h"

int main(int argc, char** argv) {
    // -v: the version banner, as the master lists it; nothing is started.
    if (print_version_if_asked(argc, argv)) return 0;
    // The daemon runs a thread per connection (a thousand at a thousand machines), and glibc
    // would give them up to eight malloc arenas per core, each keeping its own freed memory:
    // a few shared arenas hold the peak resident memory down by a tenth, and a dispatch cycle
    // measured no slower with them.
    mallopt(M_ARENA_MAX, 4);
    cm* process = new cm;
    process->main(argc, argv);
    delete process;
    return 0;
}
