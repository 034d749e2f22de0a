// Gantr_master: unless its first argument begins with "-f", the master forks at once; the
// parent waits for the child, which goes on as the master (and kills the waiting parent once
// its start-up report is written). A child that ends first passes its exit status on, so a
// master that could not start is not reported as started.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "log/dprintf.h"
#include "master/Master.h"

int main(int argc, char** argv) {
    quietmode = 0;
    if (argc > 0 && argv[0]) set_dprintf_command(argv[0]);
    if (argc > 1 && std::strncmp(argv[1], "-f", 2) == 0) {
        Master::background = 0;
    } else if (Master::background == 1 && getppid() != 0) {
        pid_t pid = fork();
        if (pid < 0) {
            dprintfx(D_CATALOG | D_ALWAYS, 28, 107, "%1$s: 2539-477 Cannot fork child process. errno = %2$d\n",
                     dprintf_command(), errno);
            std::exit(1);
        }
        if (pid > 0) {
            int status = 0;
            pid_t r;
            while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            std::exit(r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
    }
    Master* master = new Master(1);
    master->main(argc, argv);
    return 0;
}
