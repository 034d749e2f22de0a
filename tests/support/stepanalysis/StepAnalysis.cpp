// gnq_step_analysis: runs the step analysis of gnq's library against a cluster, as a command of
// it. It finds the central manager as gnq does, asks it for the named jobs and steps as gnq -s
// asks (whole objects), gathers the analysis tables once (for the host list, or the whole
// cluster) and analyses every step that is idle or not queued, the local copy of a scale-across
// step aside.
//
//   gnq_step_analysis id ... [-h host ...]
//
// The hosts run from -h to the end or to the next word that begins with "-".
//
// Status 0 whatever the analysis finds; 1 when the command line is refused or a query fails.
// Built with the tests, never installed.

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiProcess.h"
#include "api/CmFile.h"
#include "api/GnQueryJobs.h"
#include "api/ProcId.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/QueueRoutes.h"
#include "commands/gnq/analysis/AnalysisEntry.h"
#include "commands/gnq/analysis/AnalysisTables.h"
#include "commands/gnq/queue.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/GnClusterAttribute.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/Context.h"
#include "trans/QueryParms.h"

namespace {

constexpr uint64_t kMsg = 0x83;

[[noreturn]] void refused() {
    dprintfx(1, "usage: gnq_step_analysis id ... [-h host ...]\n");
    std::exit(1);
}

void makePrinters() {
    Printer::catalog("gantr.cat", MyName, 0);
    null_printer = new Printer(new PrinterToFile("/dev/null", "a", 0), 1);
    null_printer->get_ref();
    out_printer = new GnPrinter(1, new PrinterToStdout);
    out_printer->get_ref();
    severe_printer = new GnPrinter(0x80000000, new PrinterToStderr);
    severe_printer->get_ref();
    catd = Printer::catd;
    Printer::setDefPrinter(severe_printer);
}

// The central manager to ask: the one the central-manager file names when that file can be
// trusted, else the first of the configuration.
void findCentralManager() {
    GnCluster* cluster = GnConfig::this_cluster;
    if (!GnNetProcess::theConfig || !cluster || !ApiProcess::theApiProcess) {
        dprintfx(kMsg, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
        std::exit(1);
    }
    theApiProcess = ApiProcess::theApiProcess;
    LogDir = cluster->comm;
    activeCM = trustedCmHost(LogDir.c_str());
    if (activeCM.empty() && cluster->central_managers.size() > 0) activeCM = cluster->central_managers[0];
}

// The ids of the command line, kept for the run as gnq keeps its lists.
struct Ids {
    char** jobs = nullptr;
    char** steps = nullptr;
    int job_count = 0;
    int step_count = 0;
};
Ids given;

// The ids and the -h hosts of the command line: the hosts after -h up to the next word that
// begins with "-", the ids in the other words.
Ids readCommandLine(int argc, char** argv) {
    Ids ids;
    std::vector<char*> words;
    for (char** cursor = argv + 1; cursor < argv + argc;) {
        if (std::strcmp(*cursor, "-h") != 0) {
            if (**cursor == '-') refused();
            words.push_back(*cursor++);
            continue;
        }
        ++cursor;
        int count = 0;
        Host_List = GetHosts2(&cursor, &count);
        Host_List_len = count;
        if (!Host_List || count == 0) refused();
    }
    words.push_back(nullptr);
    char** cursor = words.data();
    PROC_ID* procs = nullptr;
    int count = 0;
    if (GetProcs2(&cursor, &procs, &count) != 1 || count == 0) refused();
    const bool ok = CreateSteplistJoblist2(&ids.steps, &ids.jobs, procs, &ids.step_count, &ids.job_count) == 1;
    free_proc_ids(procs);
    if (!ok || ids.job_count + ids.step_count == 0) refused();
    return ids;
}

// A step this cluster holds as the local copy of a scale-across step: the main cluster
// evaluates it.
bool scaleAcrossCopy(GNQ_STEP* step) {
    if (!step->cluster_option || strcasecmp(step->cluster_option, "scale_across") != 0) return false;
    GnCluster* local = GnConfig::this_cluster;
    GnMCluster* own = local && local->multicluster ? local->getMCluster() : nullptr;
    if (!own) return false;
    StepVars* vars = step->step ? step->step->stepVars() : nullptr;
    const bool copy = !own->flagIsSet(GnMCluster::MAIN) && own->flagIsSet(GnMCluster::SCALE_ACROSS) && vars &&
                      vars->isSet(StepVars::SCALE_ACROSS_LOCAL_COPY);
    own->rel_ref(__PRETTY_FUNCTION__);
    return copy;
}

bool analysed(GNQ_STEP* step) {
    return step && (step->state == Step::IDLE || step->state == Step::NOTQUEUED) && !scaleAcrossCopy(step);
}

}  // namespace

int main(int argc, char** argv) {
    makePrinters();
    context_factory().add_context_allocator(GN_CLUSTER_ATTRIBUTE, GnClusterAttribute::createNew);
    // The query object makes the process object and reads the configuration.
    GnQueryJobs* query = NewJobQuery();
    findCentralManager();
    Printer::setDefPrinter(out_printer);
    given = readCommandLine(argc, argv);
    const Ids& ids = given;

    if (ids.job_count > 0) query->setRequest(QueryParms::QUERY_JOB_LIST, ids.jobs, 0, 0);
    if (ids.step_count > 0) query->setRequest(QueryParms::QUERY_STEP_LIST, ids.steps, 0, 0);
    int count = 0, rc = 0;
    Job* job = query->getObjs(GN_CM, activeCM.empty() ? nullptr : activeCM.c_str(), &count, &rc);
    if (!job && rc < 0 && rc != GN_API_NONE) {
        PrintCmReceiveError();
        delete query;
        return 1;
    }
    if (!job || count == 0) {
        dprintfx(kMsg, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
        delete query;
        return 0;
    }
    GatherStepAnalysisTables();
    for (int j = 0; j < count && job; ++j, job = query->nextObj()) {
        GNQ_JOB* record = Create_GNQ_JOB(job);
        for (int s = 0; record && s < record->step_count && record->steps[s]; ++s)
            if (analysed(record->steps[s])) AnalyseStep(record->steps[s]);
        if (record) {
            Free_GNQ_JOB(record);
            delete record;
        }
    }
    delete query;
    // The tables' records hang from global lists that the end of the program empties without
    // them.
    FreeAnalysisTables();
    Printer::setDefPrinter(nullptr);
    for (Printer** p : {&null_printer, &out_printer, &severe_printer}) {
        (*p)->rel_ref();
        *p = nullptr;
    }
    return get_rc();
}
