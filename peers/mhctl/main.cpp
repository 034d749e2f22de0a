// gnmhctl: the control program of the simulated torus control system.
//   gnmhctl DESCRIPTION COMMAND [ARGUMENT...]
// makes the simulator's control call COMMAND (torus/sim/MhSimControl.h) on the state file of
// the description (an absolute path). Exit status 0, or 1 with the reason on stderr.

#include <cstdio>

#include "torus/sim/MhSimControl.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage: %s DESCRIPTION COMMAND [ARGUMENT...]\n", argv[0]);
        return 1;
    }
    char why[512] = "";
    int rc = rm_sim_control(argv[1], argc - 2, argv + 2, stdout, why, sizeof why);
    if (rc != 0) {
        std::fprintf(stderr, "%s: %s (rc=%d)\n", argv[0], why, rc);
        return 1;
    }
    return 0;
}
