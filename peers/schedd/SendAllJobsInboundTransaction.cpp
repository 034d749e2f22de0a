#include "peers/schedd/SendAllJobsInboundTransaction.h"

#include "job/Job.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"

bool SendAllJobsInboundTransaction::answer() {
    Schedd* daemon = Schedd::theSchedd;
    if (!daemon) return false;
    // The jobs are written without the queue's lock: each is held by its reference.
    std::vector<Job*> jobs = daemon->jobsToReport();
    stream->encode();
    bool ok = true;
    string ids;
    for (Job* job : jobs) {
        ok = ok && job->route(*stream);
        if (!ids.empty()) ids += " ";
        ids += job->id();
        job->rel_ref(__PRETTY_FUNCTION__);
    }
    ElementInt end(-1);
    ok = ok && end.route(*stream) && stream->endofrecord(TRUE);
    if (ok)
        dprintfx(D_ALWAYS, "SendAllJobs answered with %d jobs: %s.\n", static_cast<int>(jobs.size()),
                 jobs.empty() ? "none" : ids.c_str());
    return ok;
}
