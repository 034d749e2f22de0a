#include "commands/gnq/QueueJobFile.h"

#include "commands/gnq/queue.h"
#include "job/Job.h"
#include "log/dprintf.h"

void DisplayUsersJCF(Job* job) {
    if (job == nullptr || job->command_file.empty()) {
        dprintfx(0x83, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
        return;
    }
    dprintfx(0x83, 14, 689, "================== Job %1$s ==================\n", job->id().c_str());
    dprintfx(0x83, 14, 408, "%1$s", job->command_file.c_str());
}
