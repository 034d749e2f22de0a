#include "commands/gnq/QueueKwgStat.h"

#include <cstdlib>

#include "api/ApiCodes.h"
#include "api/GnQueryJobs.h"
#include "api/GnQueryKwgStat.h"
#include "api/KwgStat.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnq/queue.h"
#include "job/GnMachine.h"
#include "job/Job.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "trans/QueryParms.h"
#include "util/cstr.h"

namespace {

constexpr uint64_t kMsg = 0x83;
constexpr const char* kStartd = "Gantr_startd";

void noJobStatus() { dprintfx(kMsg, 14, 3, "%1$s: There is currently no job status to report.\n", MyName); }

void hostLine(const char* host) {
    dprintfx(kMsg, 14, 408, "%1$s", host ? host : "");
    dprintfx(3, ":\n");
}

void banner(const char* step) { dprintfx(kMsg, 14, 444, "===== Job Step %1$s =====\n", step ? step : ""); }

void receiveError(const char* host) {
    dprintfx(kMsg, 15, 112, "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
             MyName, kStartd, host ? host : "");
    set_rc(1);
}

}  // namespace

int ProcessKwgStat(char** hosts, char** steps) {
    const char* host = hosts ? hosts[0] : nullptr;
    const char* step = steps ? steps[0] : nullptr;
    GnQueryKwgStat query;
    query.setRequest(QueryParms::QUERY_STEP_LIST, steps, 0, 0);
    int count = 0, rc = 0;
    KwgStat* stat = query.getObjs(GN_STARTD, host, &count, &rc);
    if (stat == nullptr) {
        if (rc >= 0 || rc == GN_API_NONE) {
            noJobStatus();
            return 0;
        }
        receiveError(host);
        return -1;
    }
    switch (rc) {
    case KwgStatRequest::ANSWER_STATISTICS:
        banner(step);
        return DisplayKwgStatInfo(const_cast<char*>(host), stat);
    case KwgStatRequest::ANSWER_NOT_RUNNING:
        hostLine(host);
        dprintfx(kMsg, 14, 443, "\tStep %1$s is not currently running.\n", step ? step : "");
        return 0;
    case KwgStatRequest::ANSWER_NOT_ENFORCED:
        hostLine(host);
        dprintfx(kMsg, 14, 442, "\tConsumable Resources are not being enforced.\n");
        return 0;
    default: return 0;
    }
}

int ProcessJobsForKwgStat(GnQueryJobs* query) {
    if (query == nullptr) {
        set_rc(1);
        return -1;
    }
    GnQueryKwgStat stats;
    int count = 0, rc = 0;
    Job* job = query->getObjs(GN_CM, nullptr, &count, &rc);
    if (job == nullptr) {
        noJobStatus();
        return 0;
    }
    bool found = false;
    for (; job; job = query->nextObj()) {
        UiLink<JobStep>* c = nullptr;
        for (JobStep* js = job->steps().getFirstJobStep(c); js; js = job->steps().getNextJobStep(c)) {
            Step* step = dynamic_cast<Step*>(js);
            if (step == nullptr || step->state_code != Step::RUNNING) continue;
            found = true;
            char* id = strdupx(step->id().c_str());
            if (id == nullptr) OutOfMemory();
            banner(id);
            char* one[] = {id, nullptr};
            // The step's own selection replaces the previous step's.
            stats.parms().stepList.clear();
            stats.setRequest(QueryParms::QUERY_STEP_LIST, one, 0, 0);
            Step::machine_list_t::cursor_t mc = nullptr;
            for (GnMachine* m = step->getFirstMachine(mc); m; m = step->getNextMachine(mc)) {
                const string host = m->name();
                int n = 0, code = 0;
                KwgStat* stat = stats.getObjs(GN_STARTD, host.c_str(), &n, &code);
                if (stat && code == KwgStatRequest::ANSWER_STATISTICS) {
                    DisplayKwgStatInfo(const_cast<char*>(host.c_str()), stat);
                } else if (!stat && n == 0 && code == GN_API_NONE) {
                    noJobStatus();
                } else if (code == KwgStatRequest::ANSWER_NOT_ENFORCED) {
                    hostLine(host.c_str());
                    dprintfx(kMsg, 14, 442, "\tConsumable Resources are not being enforced.\n");
                } else {
                    receiveError(host.c_str());
                }
                stats.freeObjs();
            }
            std::free(id);
        }
    }
    if (!found) noJobStatus();
    return 0;
}

int DisplayKwgStatInfo(char* host, KwgStat* stat) {
    if (stat == nullptr) return -1;
    hostLine(host);
    dprintfx(kMsg, 14, 445, "\tResource: CPU\n");
    dprintfx(kMsg, 14, 446, "\t\tsnapshot: %1$d\n", stat->cpu_snapshot);
    dprintfx(kMsg, 14, 447, "\t\ttotal: %1$lld\n", static_cast<long long>(stat->cpu_total));
    dprintfx(kMsg, 14, 448, "\tResource: Real Memory\n");
    dprintfx(kMsg, 14, 446, "\t\tsnapshot: %1$d\n", stat->real_snapshot);
    dprintfx(kMsg, 14, 449, "\t\thigh water: %1$lld\n", static_cast<long long>(stat->real_high_water));
    dprintfx(kMsg, 14, 802, "\tResource: Virtual Memory\n");
    dprintfx(kMsg, 14, 803, "\t\tsnapshot: %1$lld\n", static_cast<long long>(stat->virtual_snapshot));
    dprintfx(kMsg, 14, 449, "\t\thigh water: %1$lld\n", static_cast<long long>(stat->virtual_high_water));
    dprintfx(kMsg, 14, 805, "\tResource: Large Page Memory\n");
    dprintfx(kMsg, 14, 446, "\t\tsnapshot: %1$d\n", stat->large_page_snapshot);
    return 0;
}
