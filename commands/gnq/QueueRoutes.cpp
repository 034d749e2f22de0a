/*
 * Runs the job query once per cluster in cluster_list, or once when that list is empty, and passes
 * the answers on to be listed. RunQueryPasses picks the route by listing kind: the central manager
 * for the standard, torus and preemption listings, the job-queue daemons in turn for the extended
 * one; the workload route ends the loop after its pass. The query object is deleted and made anew
 * after a completed pass and after each daemon, so no pointer to it may be kept across those
 * steps. The passes share globals such as keep_looping, cluster_name and X_option.
 */
#include "commands/gnq/QueueRoutes.h"

#include <cstdlib>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/GnQueryJobs.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnq/ColumnTable.h"
#include "commands/gnq/QueueJobInfo.h"
#include "commands/gnq/QueueKwgStat.h"
#include "commands/gnq/QueueListing.h"
#include "commands/gnq/QueueSchedds.h"
#include "commands/gnq/queue.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "trans/QueryParms.h"
#include "util/cstr.h"

// The length is repeated as a literal 32 where the array goes to addSpecifications and in the
// header's declaration, so a field added or removed here means changing all three.
const int kStandardFields[32] = {22013, 22001, 22003, 22002, 22010, 22009, 6001,  40006, 40012, 23004, 42003,
                                 40051, 40052, 40010, 40002, 40048, 40082, 40084, 40085, 40086, 40087, 40088,
                                 40097, 40089, 40090, 42061, 42062, 42063, 42064, 42065, 42066, 42073};

namespace {

constexpr uint64_t kMsg = 0x83;
const char* const kNegotiator = "Gantr_negotiator";

// listing_kind and display_format words the routes tell apart.
constexpr int kStandard = 0x1;
constexpr int kExtended = 0x2;
constexpr int kWorkload = 0x40;
constexpr int kTorus = 0x80;
constexpr int kPreemption = 0x100;
// From here on the values belong to display_format, and they overlap those of listing_kind above:
// 0x2 is kExtended there and kOneLine here. Testing one field against a name of the other compiles
// but picks the wrong branch.
constexpr int kOneLine = 0x2;
constexpr int kUserColumns = 0x4;
constexpr int kRawColumns = 0x8;
constexpr int kJobFile = 0x40;

// An empty activeCM becomes a null host argument. The pointer leads into the global string and
// must not be kept past a change to it.
const char* cmHost() { return activeCM.empty() ? nullptr : activeCM.c_str(); }

void noJobStatus() { dprintfx(kMsg, 14, 3, "%1$s: There is currently no job status to report.\n", MyName); }

// An empty answer of the central manager: nothing to report, or nothing yet while it takes in
// the jobs of the job-queue daemons again.
void noJobStatus(const GnQuery& query) {
    if (query.queueRebuilding())
        PrintQueueRebuilding();
    else
        noJobStatus();
}

// -u, -c and -R, in this order, or flag 1 when none was given; -h too when the central manager
// is asked.
void setFilters(GnQueryJobs& query, const QuerySelection& sel, bool with_hosts) {
    bool any = false;
    // Selections add up: with -u and -c both given two requests are set, and flag 1 is left out
    // because any is then true.
    auto add = [&](bool given, int flag, char** list) {
        if (!given) return;
        query.setRequest(flag, list, 0, 0);
        any = true;
    };
    // The daemon route passes false here, since there the host list has already decided which
    // daemons are asked.
    if (with_hosts) add(sel.hosts, QueryParms::QUERY_HOST, sel.host_list);
    add(sel.users, QueryParms::QUERY_USER, sel.user_list);
    add(sel.classes, QueryParms::QUERY_CLASS_LIST, sel.class_list);
    add(sel.reservations, QueryParms::QUERY_RESERVATION_LIST, sel.reservation_list);
    if (!any) query.setRequest(QueryParms::QUERY_ALL, nullptr, 0, 0);
}

// This pass's place of the cluster among the scale-across clusters.
void readMainCluster() {
    // Cleared first, so that a cluster without the MAIN flag, or a configuration without a
    // multicluster object, does not keep the value of the pass before.
    query_main = 0;
    GnCluster* local = GnConfig::this_cluster;
    GnMCluster* own = local ? local->getMCluster() : nullptr;
    if (!own) return;
    int cursor = 0;
    if (GnMCluster* remote = own->getRemoteCluster(cluster_name, cursor)) {
        // The flag has to be read before rel_ref gives the reference back; after that the object
        // may be gone. The same order holds for own below.
        if (remote->flagIsSet(GnMCluster::MAIN)) query_main = 1;
        remote->rel_ref(__PRETTY_FUNCTION__);
    }
    own->rel_ref(__PRETTY_FUNCTION__);
}

}  // namespace

GnQueryJobs* NewJobQuery() {
    PrinterHandle before = Printer::defPrinter();
    Printer::setDefPrinter(severe_printer);
    GnQueryJobs* query = nullptr;
    try {
        query = new GnQueryJobs;
    } catch (GnError* e) {
        // The explanation goes through the default printer, so out_printer must be set before
        // explain. The error is thrown as a pointer, which makes this handler its owner.
        Printer::setDefPrinter(out_printer);
        e->explain(1);
        delete e;
        std::exit(1);
    }
    // The printer found on entry comes back only when out_printer is not set; otherwise
    // out_printer becomes the default whatever was in force before.
    Printer::setDefPrinter(out_printer ? out_printer : before.get());
    return query;
}

void PrintQueueRebuilding() {
    dprintfx(3,
             "%s: The central manager is rebuilding its job queue: the job-queue daemons have not all sent their "
             "jobs again since it started. Ask again in a moment.\n",
             MyName);
}

void PrintCmReceiveError() {
    const char* host = ApiProcess::theApiProcess ? ApiProcess::theApiProcess->lastCmHost().c_str() : "";
    dprintfx(kMsg, 15, 112,
             "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n", MyName,
             kNegotiator, host);
}

void SetCentralManagerRequests(GnQueryJobs& query, const QuerySelection& sel) {
    // A job list wins over the filters: with job_given set, hosts, users, classes and reservations
    // are not sent at all.
    if (sel.job_given) {
        if (sel.evaluation && X_option) query.setRequest(QueryParms::QUERY_EVALUATE, nullptr, 0, 0);
        if (sel.job_count > 0) query.setRequest(QueryParms::QUERY_JOB_LIST, sel.job_list, 0, 0);
        if (sel.step_count > 0) query.setRequest(QueryParms::QUERY_STEP_LIST, sel.step_list, 0, 0);
    } else {
        setFilters(query, sel, true);
    }
    // An exact comparison, not a bit test: a display_format with any further bit set sends no
    // field ids. The preemption listing asks for 33 fields, the 32 and then its own.
    if (sel.display_format == kOneLine) {
        query.addSpecifications(kStandardFields, 32);
        if (sel.listing_kind == kPreemption) query.addSpecifications(&kPreemptionField, 1);
    }
}

bool QueryCentralManager(GnQueryJobs& query, const QuerySelection& sel) {
    int count = 0, rc = 0;
    Job* job = query.getObjs(GN_CM, cmHost(), &count, &rc);
    // A null job is a failure only with a negative rc other than GN_API_NONE. The remaining null
    // answers are merely empty and run on to noJobStatus below.
    if (!job && rc < 0 && rc != GN_API_NONE) {
        if (!X_option) {
            PrintCmReceiveError();
        } else if (cluster_name == local_cluster_name) {
            gn_error(nullptr, 1);
            PrintCmReceiveError();
        } else {
            gn_error(nullptr, 1);
            dprintfx(kMsg, 15, 154,
                     "%1$s: 2512-304 An error occurred while receiving data from the %2$s daemon in cluster %3$s.\n",
                     MyName, kNegotiator, cluster_name.c_str());
        }
        // The failure is kept in the return code instead of ending the command, so the clusters
        // still to come are asked.
        set_rc(1);
        return false;
    }
    if (sel.evaluation && X_option) {
        gn_error(nullptr, 1);
        return false;
    }
    if (job && count > 0)
        DisplayJobInfo(&query, job, count, sel.categories, sel.category_count, sel.display_format, sel.listing_kind);
    else
        noJobStatus(query);
    return true;
}

void QueryJobQueueDaemons(GnQueryJobs*& query, const QuerySelection& sel) {
    SCHEDD_RECORD** records = nullptr;
    if (sel.job_given) {
        // The daemons are those the central manager names for the given identifiers. When it knows
        // none of them the list is empty, the loop below does nothing and, with no steps counted,
        // the "no job status" message follows.
        records = CreateScheddRecords(sel.job_list, sel.step_list, nullptr, nullptr);
    } else if (sel.hosts) {
        records = CreateScheddRecords(nullptr, nullptr, sel.host_list, nullptr);
    } else {
        Vector<string> names(0, 5);
        if (getActiveScheddList(names) <= 0) {
            noJobStatus();
            std::exit(0);
        }
        char** list = create_new_list(names[0].c_str());
        for (int i = 1; i < names.size(); ++i) add_string_to_list(&list, names[i].c_str());
        records = CreateScheddRecords(nullptr, nullptr, list, nullptr);
        // The names can go at once, because each record holds its own copy of its host.
        free_strings(list);
    }
    if (!records) InternalErrors();

    for (SCHEDD_RECORD** r = records; *r; ++r) {
        SCHEDD_RECORD& daemon = **r;
        // A daemon is asked only for the identifiers in its own record. With jobs a and b on one
        // host and c on another, the first request carries a and b, the second just c. A record
        // without identifiers stands for a whole daemon and gets the filters.
        if (daemon.job_list) {
            query->setRequest(QueryParms::QUERY_JOB_LIST, daemon.job_list, 0, 0);
            if (daemon.step_list) query->setRequest(QueryParms::QUERY_STEP_LIST, daemon.step_list, 0, 0);
        } else if (daemon.step_list) {
            query->setRequest(QueryParms::QUERY_STEP_LIST, daemon.step_list, 0, 0);
        } else {
            setFilters(*query, sel, false);
        }
        // The library's own messages about a daemon that does not answer are not the user's.
        Printer::setDefPrinter(null_printer);
        int count = 0, rc = 0;
        Job* job = query->getObjs(GN_SCHEDD, daemon.host, &count, &rc);
        Printer::setDefPrinter(out_printer);
        if (job && count > 0) DisplayJobInfo(query, job, count, nullptr, 0, sel.display_format, sel.listing_kind);
        query->freeObjs();
        delete query;
        // Done after the last daemon too, so the caller, whose pointer is changed through the
        // reference, gets back a live object that it must delete.
        query = NewJobQuery();
    }
    FreeScheddRecords(records);

    // The counters are globals summed over the daemons, which is why the summary waits until the
    // loop is over.
    if (TotalJobSteps_gnqx > 0) {
        if (sel.display_format != kJobFile) {
            StepCounts totals;
            totals.total = TotalJobSteps_gnqx;
            totals.waiting = WaitingJobSteps_gnqx;
            totals.pending = PendingJobSteps_gnqx;
            totals.running = RunningJobSteps_gnqx;
            totals.held = HeldJobSteps_gnqx;
            totals.preempted = PreemptedJobSteps_gnqx;
            PrintSummaryLine(totals, query_all_jobs);
        }
    } else {
        noJobStatus();
    }
}

void WorkloadStatistics(GnQueryJobs* query, const QuerySelection& sel) {
    GnCluster* cluster = GnConfig::this_cluster;
    if (cluster == nullptr || cluster->kwg_enablement == 0) {
        dprintfx(3, "%s: Consumable resources are not being enforced for this cluster.\n", MyName);
        return;
    }
    if (sel.hosts) {
        ProcessKwgStat(sel.host_list, sel.step_list);
        return;
    }
    if (sel.step_count > 0) query->setRequest(QueryParms::QUERY_STEP_LIST, sel.step_list, 0, 0);
    // QUERY_ALL is set only when neither steps nor jobs were named; beside a list it would widen
    // the selection.
    if (sel.job_count > 0)
        query->setRequest(QueryParms::QUERY_JOB_LIST, sel.job_list, 0, 0);
    else if (sel.step_count == 0)
        query->setRequest(QueryParms::QUERY_ALL, nullptr, 0, 0);
    ProcessJobsForKwgStat(query);
}

void RunQueryPasses(GnQueryJobs* query, QuerySelection& sel) {
    int cluster_index = 0;
    while (keep_looping) {
        init_default_disp_recs();
        first_trip = 1;
        setenv("GN_CLUSTER_LIST", "", 1);
        if (cluster_list.size() > 0) {
            cluster_name = cluster_list[cluster_index++];
            setenv("GN_CLUSTER_LIST", cluster_name.c_str(), 1);
            // With two clusters the index is 1 after the first pass is set up and 2 after the
            // second, which clears keep_looping. It is cleared before the query runs, so a failed
            // last cluster also ends the loop.
            if (cluster_index >= cluster_list.size()) keep_looping = 0;
        } else {
            keep_looping = 0;
        }
        if (X_option) {
            dprintfx(kMsg, 1, 135, "===== Cluster %1$s =====\n\n", cluster_name.c_str());
            // Changes the caller's selection for the later passes as well: an evaluation goes to
            // the central manager whatever listing was chosen.
            if (sel.evaluation) sel.listing_kind = kStandard;
            readMainCluster();
        }

        switch (sel.listing_kind) {
        case kStandard:
        case kTorus:
        case kPreemption:
            SetCentralManagerRequests(*query, sel);
            // A cluster that failed keeps the query object and the rows: the next pass starts
            // at once, without the blank lines.
            if (!QueryCentralManager(*query, sel)) continue;
            break;
        case kExtended:
            if (sel.display_format & (kUserColumns | kRawColumns)) InternalErrors();
            QueryJobQueueDaemons(query, sel);
            break;
        case kWorkload:
            WorkloadStatistics(query, sel);
            // WorkloadStatistics leaves the object to its caller, so it is deleted here before the
            // early return.
            delete query;
            return;
        default: InternalErrors();
        }

        query->freeObjs();
        delete query;
        query = nullptr;
        FreeQueryStatusLines();
        if (keep_looping) {
            query = NewJobQuery();
            dprintfx(D_ALWAYS, "\n\n");
        }
    }
    // Still holds an object only when the last pass left the switch by continue; after a completed
    // last pass it is null and nothing happens.
    delete query;
}
