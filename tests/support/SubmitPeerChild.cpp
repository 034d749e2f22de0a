/*
 * Runs the recording peer as a child process and exchanges data with it through files in a private
 * work directory. start() launches it and waits for its ready file; submissions() and job() then
 * read what the files hold at that moment.
 */
#include "support/SubmitPeerChild.h"

#include <unistd.h>

#include <sstream>

#include "job/Job.h"
#include "stream/GnStream.h"
#include "support/Waiting.h"

std::string SubmitPeerChild::program() { return DaemonChild::program("tests/api_submit_peer"); }

bool SubmitPeerChild::start(const ClusterDir& dir, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-d", work_.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!child_.start(program(), args, {dir.configEnv()}, work_.file("peer.out"))) {
        error_ = "cannot start " + program();
        return false;
    }
    const std::string ready = work_.file("ready");
    // Start-up may take long under the sanitizers; the bound only keeps a broken build from hanging.
    bool up = waitUntil([&] { return !child_.running() || access(ready.c_str(), F_OK) == 0; }, 60000);
    // The wait also ends when the child dies, so running() is asked again to tell readiness from
    // an early exit.
    if (up && child_.running()) return true;
    error_ = "the recording peer did not get ready; its output:\n" + output();
    child_.stop(SIGKILL);
    return false;
}

// A final line still lacking its newline is returned too.
std::vector<std::string> SubmitPeerChild::submissions() const {
    std::vector<std::string> lines;
    std::istringstream in(DaemonChild::slurp(work_.file("submissions.log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

Job* SubmitPeerChild::job(int k) const {
    std::string bytes = DaemonChild::slurp(work_.file("job-" + std::to_string(k) + ".rec"));
    if (bytes.empty()) return nullptr;
    // The datum only points into `bytes`, which must outlive its use.
    datum d;
    d.data = bytes.data();
    d.len = static_cast<int>(bytes.size());
    GnStream in(&d, true);
    Element* e = nullptr;
    if (!Element::route_decode(in, e)) return nullptr;
    Job* j = dynamic_cast<Job*>(e);
    if (j) {
        j->get_ref(__PRETTY_FUNCTION__);
    } else if (auto* c = dynamic_cast<Context*>(e)) {
        // An element of another type is given up through its reference count, not by delete.
        c->get_ref(__PRETTY_FUNCTION__);
        c->rel_ref(__PRETTY_FUNCTION__);
    }
    return j;
}
