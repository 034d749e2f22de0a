/*
 * Works out which job-queue daemons to ask, as a null-terminated array of records, each with a
 * host and the job and step identifiers to ask it about. CreateScheddRecords takes the hosts from
 * its caller, or asks the central manager which daemon holds each given job and gathers the
 * identifiers by host. getActiveScheddList is a separate lookup of daemon names, and
 * FreeScheddRecords releases a finished array.
 */
#include "commands/gnq/QueueSchedds.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/ApiCodes.h"
#include "api/GnQueryJobs.h"
#include "api/GnQueryMachines.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnq/QueueRoutes.h"
#include "commands/gnq/queue.h"
#include "job/GnMachine.h"
#include "job/Job.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "trans/QueryParms.h"
#include "util/cstr.h"

namespace {

constexpr int kScheddDown = 7;

const char* cmHost() { return activeCM.empty() ? nullptr : activeCM.c_str(); }

SCHEDD_RECORD* newRecord(const char* host) {
    // The zeroed block leaves both identifier lists null, which appendTo and the readers of a
    // record take as "none".
    auto* r = static_cast<SCHEDD_RECORD*>(std::calloc(1, sizeof(SCHEDD_RECORD)));
    if (!r || !(r->host = strdupx(host))) OutOfMemory();
    return r;
}

SCHEDD_RECORD** newRecordList(int records) {
    // The extra slot stays null and ends the array for every loop that walks it.
    auto** list = static_cast<SCHEDD_RECORD**>(std::calloc(static_cast<size_t>(records) + 1, sizeof(SCHEDD_RECORD*)));
    if (!list) OutOfMemory();
    return list;
}

// Appends text to the list, starting one when there is none.
void appendTo(char**& list, const char* text) {
    if (!list)
        list = create_new_list(text);
    else
        add_string_to_list(&list, text);
}

// The record of that daemon's host, made in the first free slot when there is none yet.
SCHEDD_RECORD* recordOf(SCHEDD_RECORD** list, const char* host) {
    int i = 0;
    for (; list[i]; ++i)
        if (std::strcmp(list[i]->host, host) == 0) return list[i];
    // There is room for certain: the array has a slot for each identifier, and an identifier adds
    // at most one record.
    list[i] = newRecord(host);
    return list[i];
}

// The daemon's host of a job identifier in the central manager's answer, or null.
const char* holderOf(const std::vector<string>& ids, const std::vector<string>& hosts, const char* id) {
    // The two vectors run in parallel, one entry per job. The returned pointer leads into hosts
    // and holds while that vector is unchanged.
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id) return hosts[i].c_str();
    return nullptr;
}

}  // namespace

int getActiveScheddList(Vector<string>& names) {
    auto* query = new GnQueryMachines;
    const int set = query->setRequest(QueryParms::QUERY_ALL, nullptr, 0, 0);
    if (set < 0) {
        delete query;
        if (Cmd_Debug) dprintfx(3, "GnQueryMachines::setRequest() failed. error code = %d\n", set);
        InternalErrors();
    }
    int count = 0, rc = 0;
    GnMachine* m = query->getObjs(GN_CM, cmHost(), &count, &rc);
    if (!m) {
        delete query;
        // An empty answer gives 0 and GN_API_NONE gives -1, so callers test for a result of 0 or
        // less; other errors end the command.
        if (rc >= 0) return 0;
        if (rc == GN_API_NONE) return -1;
        PrintCmReceiveError();
        std::exit(1);
    }
    for (int i = 0; i < count && m; ++i) {
        if (m->schedd_state() != kScheddDown) names.insert(m->name());
        if (i + 1 < count) m = query->nextObj();
    }
    query->freeObjs();
    delete query;
    // Counts whatever names held on entry too, so the caller passes an empty vector.
    return names.size();
}

SCHEDD_RECORD** CreateScheddRecords(char** jobs, char** steps, char** hosts, char** /*unused*/) {
    // Identifiers win over hosts: the host list is read only when neither jobs nor steps are
    // given, and without it the local host is the one record.
    if (!jobs && !steps) {
        char* here[] = {const_cast<char*>(OfficialHostname.c_str()), nullptr};
        char** names = hosts ? hosts : here;
        const int n = size_of_list(names);
        SCHEDD_RECORD** list = newRecordList(n);
        for (int i = 0; i < n; ++i) list[i] = newRecord(names[i]);
        return list;
    }

    // The central manager tells which daemon holds each job (the daemons' own job query).
    GnQueryJobs* query = NewJobQuery();
    if (!query) return nullptr;
    if (jobs) query->setRequest(QueryParms::QUERY_JOB_LIST, jobs, 0, 0);
    if (steps) query->setRequest(QueryParms::QUERY_STEP_LIST, steps, 0, 0);
    query->setCommand(GnQueryJobs::COMMAND_SCHEDD);
    int count = 0, rc = 0;
    Job* job = query->getObjs(GN_CM, nullptr, &count, &rc);
    if (!job && rc < 0 && rc != GN_API_NONE) {
        PrintCmReceiveError();
        std::exit(1);
    }
    std::vector<string> ids, holders;
    for (; job; job = query->nextObj()) {
        ids.push_back(job->id());
        holders.push_back(job->scheddHost);
    }
    // Identifiers and hosts were copied into the vectors first, as the jobs must not be used once
    // the query is gone.
    delete query;

    // Sized for the worst case of a different daemon per identifier: two jobs and one step give
    // three slots and the closing null.
    SCHEDD_RECORD** list = newRecordList(size_of_list(jobs) + size_of_list(steps));
    for (char** id = jobs; id && *id; ++id) {
        // An identifier the central manager did not return is left out without a message, so the
        // array can be empty but is not null.
        if (const char* host = holderOf(ids, holders, *id)) appendTo(recordOf(list, host)->job_list, *id);
    }
    for (char** id = steps; id && *id; ++id) {
        // The step's job: the identifier cut at its last ".".
        const char* dot = std::strrchr(*id, '.');
        // For "hosta.12.3" the last dot is at offset 8, which leaves "hosta.12" to look up; the
        // record still gets the full step identifier.
        const string job_id = dot ? string(*id).substr(0, static_cast<int>(dot - *id)) : string(*id);
        if (const char* host = holderOf(ids, holders, job_id.c_str())) appendTo(recordOf(list, host)->step_list, *id);
    }
    return list;
}

void FreeScheddRecords(SCHEDD_RECORD** records) {
    for (SCHEDD_RECORD** r = records; r && *r; ++r) {
        std::free((*r)->host);
        free_strings((*r)->job_list);
        free_strings((*r)->step_list);
        std::free(*r);
    }
    std::free(records);
}
