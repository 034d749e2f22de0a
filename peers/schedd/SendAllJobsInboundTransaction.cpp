#include "peers/schedd/SendAllJobsInboundTransaction.h"

#include <chrono>
#include <thread>

#include "job/Job.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"

bool SendAllJobsInboundTransaction::answer() {
    Schedd* daemon = Schedd::theSchedd;
    if (!daemon) return false;
    // Test control notice=MS: the daemon tells the central manager that it stops before it
    // answers, and answers MS milliseconds after the notice went.
    const std::vector<int> notice = daemon->controls().numbers("notice");
    if (!notice.empty()) {
        dprintfx(D_ALWAYS, "SendAllJobs is answered %d ms after the shutdown notice (test control).\n", notice[0]);
        daemon->sendShutdownNotice(24);
        std::this_thread::sleep_for(std::chrono::milliseconds(notice[0] > 0 ? notice[0] : 0));
    }
    // The copies are written without the queue's lock.
    std::vector<Job*> jobs = daemon->jobsToReport();
    stream->encode();
    bool ok = true;
    string ids;
    for (Job* job : jobs) {
        // A forwarded job tells which clusters hold its copy.
        daemon->addArrivedClusters(*job);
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
