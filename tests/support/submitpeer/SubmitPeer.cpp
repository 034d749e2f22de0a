// The recording job-queue peer: a stand-in for the job-queue daemon's submission service, run
// as a real program by the interface tests. It reads the configuration GANTR_CONFIG names,
// listens on the job-queue daemon's Unix socket in COMM (no TCP port) and serves the
// submission request of trans/SubmitJobRequest.h: every job that decodes is recorded and
// answered with the next job number and the host of -H, or refused as -R asks.
//
// What it records, in DIR: submissions.log, one line per request, "user=U steps=N" for a job
// (U the user the connection's identity names) or "undecoded=REASON"; job-<k>.rec, the k-th
// job (from 1) as it decoded, in its stream form (one record); ready, once it listens.
// SIGTERM stops it.
//
//   api_submit_peer -d DIR [-H HOST] [-n FIRST] [-R CODE -m MESSAGE] [-b] [-N REPORTS]
//     -n FIRST   the number of the first job (default 1); each job takes the next
//     -R CODE    refuse every job with the negative code CODE and the message of -m
//     -b         answer every job with a reply that cannot be read (its code alone)
//     -N REPORTS before it answers a job, connects to the job's notification address once for
//                each comma-separated text of REPORTS and sends it there, in order; logs
//                "report=TEXT sent" or "report=TEXT failed: REASON" for each

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "config/GnConfig.h"
#include "stream/GnSocket.h"
#include "job/Job.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "support/FixtureServer.h"
#include "trans/CommandDriver.h"
#include "trans/InboundTransAction.h"
#include "trans/ProcessNames.h"
#include "trans/SubmitJobRequest.h"

namespace {

struct Options {
    std::string dir;
    std::string host = "peerhost";
    int first = 1;
    int refuse = 0;
    std::string message = "refused by the recording peer";
    bool broken = false;
    std::vector<std::string> reports;
};
Options g_opt;
int g_jobs = 0;  // jobs recorded, under FixtureServer::recordLock()
std::atomic<int> g_next{0};

void appendLine(const std::string& line) { FixtureServer::appendLine(g_opt.dir, "submissions.log", line); }

void record(Job& job, const std::string& user) {
    GnStream out(nullptr, false);
    const bool encoded = job.route(out) && out.endofrecord(TRUE);
    {
        std::lock_guard<std::mutex> hold(FixtureServer::recordLock());
        const std::string file = g_opt.dir + "/job-" + std::to_string(++g_jobs) + ".rec";
        if (FILE* f = std::fopen(file.c_str(), "w")) {
            if (encoded) std::fwrite(out.output().data(), 1, out.output().size(), f);
            std::fclose(f);
        }
    }
    appendLine("user=" + user + " steps=" + std::to_string(job.stepCount()));
}

// Sends each report of -N to the job's notification address "<host>:<port>", one connection each.
void sendReports(const Job& job) {
    const std::string address = job.notify_address.str();
    const size_t colon = address.rfind(':');
    for (const std::string& text : g_opt.reports) {
        string why;
        std::unique_ptr<GnSocket> s;
        if (colon == std::string::npos)
            why = "no address";
        else
            s.reset(GnSocket::connectTcp(address.substr(0, colon).c_str(), std::atoi(address.c_str() + colon + 1),
                                         10000, &why));
        const bool sent = s && s->write(text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
        appendLine("report=" + text + (sent ? " sent" : " failed: " + why.str()));
    }
}

class SubmitHandler : public InboundTransAction {
public:
    SubmitHandler(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        Element* e = nullptr;
        string why;
        Job* job = SubmitJobRequest::readJob(*stream, e, why) ? dynamic_cast<Job*>(e) : nullptr;
        if (!job) {
            appendLine("undecoded=" + why.str());
            status = SubmitJobRequest::drainRecord(*stream, NetStream::kDefaultMaxRecord) &&
                     SubmitJobRequest::writeReply(*stream, SubmitJobRequest::BAD_JOB, 0, string(), why);
            return;
        }
        job->get_ref(__PRETTY_FUNCTION__);
        record(*job, stream->userName().str());
        sendReports(*job);
        job->rel_ref(__PRETTY_FUNCTION__);
        if (g_opt.broken) {
            int code = 0;
            stream->encode();
            status = stream->route(code) && stream->endofrecord(TRUE);
        } else if (g_opt.refuse < 0) {
            status = SubmitJobRequest::writeReply(*stream, g_opt.refuse, 0, string(), string(g_opt.message));
        } else {
            status = SubmitJobRequest::writeReply(*stream, 0, g_opt.first + g_next++, string(g_opt.host), string());
        }
    }
};

class SubmitPeer : public FixtureServer {
public:
    SubmitPeer() : FixtureServer(g_opt.dir, ScheddUnixStreamFileName, nullptr) {}

protected:
    void enterCommands(CommandTable& t) override {
        t.set(SubmitJobRequest::COMMAND, "SubmitJob", CommandSenders::ANY_USER, CommandDriver<SubmitHandler>::run);
    }
};

}  // namespace

int main(int argc, char** argv) {
    int opt;
    while ((opt = getopt(argc, argv, "d:H:n:R:m:bN:")) != -1) {
        switch (opt) {
        case 'd': g_opt.dir = optarg; break;
        case 'H': g_opt.host = optarg; break;
        case 'n': g_opt.first = std::atoi(optarg); break;
        case 'R': g_opt.refuse = std::atoi(optarg); break;
        case 'm': g_opt.message = optarg; break;
        case 'b': g_opt.broken = true; break;
        case 'N':
            for (const char* p = optarg; *p;) {
                const char* comma = std::strchr(p, ',');
                const size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
                g_opt.reports.emplace_back(p, n);
                p += n + (comma ? 1 : 0);
            }
            break;
        default: break;
        }
    }
    if (g_opt.dir.empty()) {
        std::fprintf(stderr, "usage: %s -d DIR [-H HOST] [-n FIRST] [-R CODE -m MESSAGE] [-b] [-N REPORTS]\n", argv[0]);
        return 2;
    }
    auto* peer = new SubmitPeer;
    const int rc = peer->main(argc, argv);
    delete peer;
    return rc == 0 ? 0 : 1;
}
