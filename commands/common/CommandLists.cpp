/*
 * Turns command-line words into heap lists of texts, host names, job identifiers or cluster names,
 * and offers small operations on such lists. The public Get routines for texts and identifiers are
 * thin wrappers that choose options for two shared collectors, which move the caller's cursor as
 * words are accepted. Identifier arrays can then be split into separate step and job texts. Lists
 * grow through a capacity held in local variables, so once returned a list is known just by its
 * terminator, and the later routines count its entries afresh.
 */
#include "commands/common/CommandLists.h"

#include <cstdlib>

#include "api/CommandServices.h"
#include "commands/common/CommandRoutines.h"
#include "config/GnCluster.h"
#include "config/GnMCluster.h"
#include "config/GnMClusterUsage.h"
#include "log/dprintf.h"
#include "util/cstr.h"

namespace {

constexpr int kListStart = 128;  // usable entries of a new list, a terminator after them
constexpr int kListGrowth = 32;

void noMemory() { dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", dprintf_command()); }

bool isOptionWord(const char* word) { return word[0] == '-'; }

// A new list of kListStart entries and a terminator, all cleared; null when memory runs out.
template <class T>
T* newList() {
    // The zeroed extra entry serves as terminator for both element types: a null text pointer, or
    // a record whose job number is 0.
    return static_cast<T*>(std::calloc(kListStart + 1, sizeof(T)));
}

// Grows a full list of `capacity` entries by kListGrowth, clearing the new entries and the new
// terminator. False (the list unchanged) when memory runs out.
template <class T>
bool growList(T*& list, int& capacity) {
    const int grown = capacity + kListGrowth;
    // One slot more than the capacity is kept for the terminator: growing from 128 gives 160
    // usable entries in an array of 161. The old pointer stays in list until realloc has
    // succeeded, so the caller can still free it.
    T* bigger = static_cast<T*>(std::realloc(list, (grown + 1) * sizeof(T)));
    if (!bigger) return false;
    for (int i = capacity; i <= grown; ++i) bigger[i] = T{};
    list = bigger;
    capacity = grown;
    return true;
}

// Appends a heap copy of text to a string list, growing it first when it is full.
bool appendText(char**& list, int& count, int& capacity, const char* text) {
    if (count == capacity && !growList(list, capacity)) return false;
    char* copy = strdupx(text);
    if (!copy) return false;
    list[count++] = copy;
    return true;
}

// The collection of GetStrings2 and its variants: copies of the words up to the end or an
// option word, each host name normalised when asked.
char** collectWords(char*** cursor, int* count, bool normalise) {
    if (count) *count = 0;
    if (!cursor || !*cursor || !**cursor) return nullptr;
    char** list = newList<char*>();
    if (!list) {
        noMemory();
        return nullptr;
    }
    int n = 0, capacity = kListStart;
    // The cursor advances after the word has been stored, so when memory runs out it still points
    // at the word that could not be added, and the count is still 0.
    for (char** word = *cursor; *word && !isOptionWord(*word); *cursor = ++word) {
        string text(*word);
        if (normalise) adjustHostName(text);
        if (!appendText(list, n, capacity, text.c_str())) {
            noMemory();
            free_strings(list);
            return nullptr;
        }
    }
    if (count) *count = n;
    return list;
}

// The identifier parsing of GetProcs2 (cut at "@", stop at an option word) and GetProcs.
int collectIds(char*** cursor, PROC_ID** ids, int* count, bool command_line_words) {
    if (count) *count = 0;
    *ids = newList<PROC_ID>();
    if (!*ids) {
        noMemory();
        return 0;
    }
    // No words to read counts as success, with an array holding just its terminator.
    if (!cursor || !*cursor) return 1;
    int n = 0, capacity = kListStart;
    for (char** word = *cursor; *word; *cursor = ++word) {
        if (command_line_words && isOptionWord(*word)) break;
        const char* text = *word;
        if (command_line_words) {
            char* save = nullptr;
            // The cut is made in the caller's own word: "h.12.0@c" is left as "h.12.0", which is
            // also what the error message below would print.
            text = strtok_rx(*word, "@", &save);
        }
        PROC_ID* id = ConvertToProcId(text);
        if (!id) {
            dprintfx(0x83, 12, 8,
                     "%1$s: 2512-232 The format of character string specified \"%2$s\" is not valid for a Gantrel "
                     "job or job step.\n",
                     dprintf_command(), *word);
            free_proc_ids(*ids);
            *ids = nullptr;
            return 0;
        }
        if (n == capacity && !growList(*ids, capacity)) {
            noMemory();
            // This record has not reached the array, so its host name must be freed here and not
            // through free_proc_ids.
            std::free(id->host_name);
            std::free(id);
            free_proc_ids(*ids);
            *ids = nullptr;
            return 0;
        }
        (*ids)[n++] = *id;
        // The record was copied by value, so the array now holds the host_name pointer; freeing
        // the name here would leave that entry dangling.
        std::free(id);
    }
    if (count) *count = n;
    return 1;
}

bool hasName(const SimpleVector<string>& names, const string& name) { return names.find(name) != 0; }

void addName(SimpleVector<string>& names, const string& name) {
    if (!hasName(names, name)) names.insert(name);
}

// "all": the local multi-cluster entry and its peers whose usage names job-queue machines that
// take jobs and send them.
void addAllClusters(GnCluster* local, SimpleVector<string>& names) {
    if (!local || local->multicluster == 0) return;
    GnMCluster* own = local->getMCluster();
    if (!own) return;
    addName(names, own->name());
    for (GnMCluster* peer : own->peers()) {
        const GnMClusterUsage* usage = own->usageOf(*peer);
        // A peer qualifies when both lists have entries; one direction alone is not enough.
        if (usage && usage->inbound_schedds.size() > 0 && usage->outbound_schedds.size() > 0)
            addName(names, peer->name());
    }
    // Comes last because the peers and their usages are reached through own.
    own->rel_ref(nullptr);
}

}  // namespace

char** GetStrings2(char*** cursor, int* count) { return collectWords(cursor, count, false); }

char** GetStrings(char*** cursor) { return collectWords(cursor, nullptr, false); }

char** GetHosts2(char*** cursor, int* count) { return collectWords(cursor, count, true); }

char** GetHosts(char*** cursor, int adjust) { return collectWords(cursor, nullptr, adjust == 1); }

int GetProcs2(char*** cursor, PROC_ID** ids, int* count) { return collectIds(cursor, ids, count, true); }

int GetProcs(char*** cursor, PROC_ID** ids) { return collectIds(cursor, ids, nullptr, false); }

int CreateSteplistJoblist2(char*** steps, char*** jobs, PROC_ID* ids, int* step_count, int* job_count) {
    *steps = nullptr;
    *jobs = nullptr;
    if (step_count) *step_count = 0;
    if (job_count) *job_count = 0;
    if (!ids || ids[0].job_number == 0) return 0;
    char** step_list = newList<char*>();
    char** job_list = newList<char*>();
    int n_steps = 0, n_jobs = 0, step_capacity = kListStart, job_capacity = kListStart;
    bool ok = step_list && job_list;
    // The loop has two ways out: the record with job number 0, which returns 1 from inside, or ok
    // turning false when memory runs out. What follows the loop is therefore the failure path, and
    // the caller's lists and counts still hold the null and 0 set at the top.
    for (const PROC_ID* id = ids; ok; ++id) {
        ok = (n_steps < step_capacity || growList(step_list, step_capacity)) &&
             (n_jobs < job_capacity || growList(job_list, job_capacity));
        if (!ok) break;
        if (id->job_number == 0) {
            *steps = step_list;
            *jobs = job_list;
            if (step_count) *step_count = n_steps;
            if (job_count) *job_count = n_jobs;
            return 1;
        }
        // Such records are skipped without failing the call. For host h and job 12, step -1 gives
        // "h.12" in the job list and step 0 gives "h.12.0" in the step list.
        if (id->job_number < 0 || !id->host_name || strlenx(id->host_name) > 255 || id->step_number < -1) continue;
        string text = string(id->host_name) + "." + string(id->job_number);
        if (id->step_number == -1)
            ok = appendText(job_list, n_jobs, job_capacity, text.c_str());
        else
            ok = appendText(step_list, n_steps, step_capacity, (text + "." + string(id->step_number)).c_str());
    }
    noMemory();
    free_strings(step_list);
    free_strings(job_list);
    return 0;
}

int CreateSteplistJoblist(char*** steps, char*** jobs, PROC_ID* ids) {
    return CreateSteplistJoblist2(steps, jobs, ids, nullptr, nullptr);
}

void GetClusters(char*** cursor, GnCluster* local, SimpleVector<string>& names) {
    if (!cursor || !*cursor) return;
    for (char** word = *cursor; *word && !isOptionWord(*word); *cursor = ++word) {
        string name(*word);
        // Blanks are removed before the reserved words are compared, so " all " is treated as
        // "all"; the option test in the loop sees the word unstripped.
        name.strip();
        if (name == "any") {
            dprintfx(D_ALWAYS, "The reserved word \"%1$s\" is not a valid value for -X for this command.\n", "any");
            std::exit(1);
        }
        if (name == "all")
            addAllClusters(local, names);
        else
            addName(names, name);
    }
}

// The explicit <void> selects the template. A plain call would prefer this non-template overload
// and recurse without end.
int size_of_list(void** list) { return size_of_list<void>(list); }

void add_string_to_list(char*** list, const char* text) {
    if (!list || !*list || !text) return;
    const int n = size_of_list(*list);
    for (int i = 0; i < n; ++i)
        if (strcmpx((*list)[i], text) == 0) return;
    // Sized from the entries present, the new one and the terminator: a list of 3 becomes 5 slots,
    // with the text at index 3 and NULL at 4. A list from the collectors may shrink here, which is
    // fine because its larger capacity is no longer recorded anywhere.
    char** bigger = static_cast<char**>(std::realloc(*list, (n + 2) * sizeof(char*)));
    if (!bigger) OutOfMemory();
    bigger[n] = strdupx(text);
    bigger[n + 1] = nullptr;
    *list = bigger;
    if (!bigger[n]) OutOfMemory();
}

char** create_new_list(const char* text) {
    if (!text) return nullptr;
    char** list = static_cast<char**>(std::calloc(2, sizeof(char*)));
    // The array is tested first, so the copy is never written through a null pointer; calloc has
    // already supplied the terminator in the second slot.
    if (!list || !(list[0] = strdupx(text))) OutOfMemory();
    return list;
}

char** copy_list(char** list) {
    const int n = size_of_list(list);
    // An empty list becomes null and not an array with just a terminator, so callers must accept
    // null as "no entries", as size_of_list does.
    if (n == 0) return nullptr;
    char** copy = static_cast<char**>(std::calloc(n + 1, sizeof(char*)));
    if (!copy) OutOfMemory();
    for (int i = 0; i < n; ++i)
        if (!(copy[i] = strdupx(list[i]))) OutOfMemory();
    return copy;
}
