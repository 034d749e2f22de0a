// gnclass: the job classes the central manager knows, with their CPU limits, free and maximum
// slots and description (-l: every limit and list of each class), followed by notes on the
// limits that hold the slots down; with -X once for each named cluster.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/GnGetOpt.h"
#include "api/QueryCalls.h"
#include "api/Version.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnclass/ClassListing.h"
#include "commands/gnclass/ClassLong.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "trans/GnNetProcess.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/cstr.h"

namespace {

// Both are filled in by startCommand and given back in finish.
Printer* out_printer = nullptr;
Printer* no_printer = nullptr;

// The query of the cluster being listed. main makes a new one on each pass,
// DisplayClassInformation reads it, and releaseQuery ends it before the next pass.
GnQuery* queryObject = nullptr;
Element* a_class = nullptr;
int obj_count = 0;
int err_code = 0;
int rc = 0;

// These point at vectors that live in main, which sets them before the first listing.
// DisplayClassInformation fills them while it walks the classes, and the notes are printed from
// them afterwards.
Vector<string>* classes_with_freevalue_limited_by_max_starters = nullptr;
Vector<string>* classes_with_maxvalue_limited_by_max_starters = nullptr;
Vector<string>* classes_with_freevalue_limited_by_max_jobs = nullptr;

// A cluster of the -X loop whose query failed: the command ends with status 1 after the others.
bool cluster_failed = false;

// std::exit does not run the destructors of main's locals, so the printers are released by hand
// before it.
[[noreturn]] void finish(int status) {
    releaseCommandPrinters(out_printer, no_printer);
    std::exit(status);
}

// Returns to the caller, which picks the exit status itself: 0 for -?, 1 for a wrong command line.
void usage() {
    dprintfx(0x83, 7, 1,
             "%1$s: Usage: gnclass [-?] [-H] [-v] [-W] [-l] [-X {cluster_list | all}] [-c classlist | classlist]\n",
             MyName);
}

// Ends the command with status 0, which is why its case in main needs no break.
[[noreturn]] void extended_usage() {
    dprintfx(0x83, 7, 2,
             "%1$s: Usage: gnclass [-?] [-H] [-v] [-W] [-l] [-X {cluster_list | all}] [-c classlist | classlist]\n\n"
             "\t        Options:\n\n"
             "\t        -?  Provides a short usage message.\n\n"
             "\t        -H  Provides extended help information.\n\n"
             "\t        -v  Outputs the name of the command, release number, service level,\n"
             "\t        service level date, and operating system used to build the command.\n\n"
             "\t        -W  Specifies that the width of columns in tabular output will be\n"
             "\t        increased to fit widest entry.\n\n"
             "\t        -l  Specifies that a long listing be generated for each class for\n"
             "\t        which status is requested. If -l is not specified, then the standard\n"
             "\t        listing is generated.\n\n"
             "\t        -X  {cluster_list | all}\n\n"
             "\t        List of clusters (or all) where gnclass is to be executed.\n\n"
             "\t        -c  classlist | classlist\n\n"
             "\t        Is a blank-delimited list of classes for which you are requesting\n"
             "\t        status. If no classlist is specified, all classes are queried.\n\n"
             "\t        The -c classlist flag is used to distinguish a classlist when\n"
             "\t        specified in combination with the -X flag.\n\n",
             MyName);
    finish(0);
}

// The process object, once; a missing configuration is reported and the command goes on.
void createProcess() {
    // -X calls this during option parsing, because cluster names need the configuration. The later
    // call in main then finds the object and returns here.
    if (ApiProcess::theApiProcess) return;
    try {
        ApiProcess::create(1);
    } catch (GnError* e) {
        // During option parsing main has not yet set the default printer, so it is set here before
        // the error explains itself.
        Printer::setDefPrinter(out_printer);
        e->explain(1);
        // The error is thrown as a pointer, so the handler owns it and deletes it.
        delete e;
        finish(1);
    }
    if (!GnNetProcess::theConfig)
        dprintfx(0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
}

// The name of the local cluster's own multicluster entry, empty when there is none.
bool ownMCluster(string& name) {
    GnCluster* local = GnConfig::this_cluster;
    // getMCluster is asked only when the local cluster exists and is marked as part of a
    // multicluster; otherwise `own` is null and `name` stays as it was.
    GnMCluster* own = local && local->multicluster ? local->getMCluster() : nullptr;
    if (!own) return false;
    name = own->name();
    // The name is copied before the reference is given back, since `own` may not be used after
    // that.
    own->rel_ref(__PRETTY_FUNCTION__);
    return true;
}

// "\"a\", \"b\"": the names, each quoted, a comma and a blank between two.
string quotedNames(const Vector<string>& names) {
    string text;
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + names[i] + "\"";
    }
    return text;
}

// One kind of note, with a message for a single class and another for several. `list` is the
// address of the global pointer, not the pointer's value, because main sets the pointers only
// after this table has been built.
struct NoteGroup {
    Vector<string>** list;
    int one_number;
    const char* one_text;
    int many_number;
    const char* many_text;
};

// The order here is the order in which the notes are printed.
const NoteGroup kNoteGroups[] = {
    {&classes_with_maxvalue_limited_by_max_starters, 56,
     "\"Maximum Slots\" value of the class %1$s is constrained by the MAX_STARTERS limit(s).\n", 55,
     "\"Maximum Slots\" values of the classes %1$s are constrained by the MAX_STARTERS limit(s).\n"},
    {&classes_with_freevalue_limited_by_max_starters, 58,
     "\"Free Slots\" value of the class %1$s is constrained by the MAX_STARTERS limit(s).\n", 57,
     "\"Free Slots\" values of the classes %1$s are constrained by the MAX_STARTERS limit(s).\n"},
    {&classes_with_freevalue_limited_by_max_jobs, 60,
     "\"Free Slots\" value of the class %1$s is constrained by the MAXJOBS limit.\n", 59,
     "\"Free Slots\" values of the classes %1$s are constrained by the MAXJOBS limit(s).\n"},
};

// One group's note naming `names`; the dashed line before the cluster's first note.
void printNote(const NoteGroup& g, const Vector<string>& names, bool& dashed) {
    // A group without names prints neither a note nor the dashed line, so a cluster with no
    // constrained class shows nothing.
    if (names.size() == 0) return;
    if (!dashed) {
        dprintfx(0x83, 14, 366, "--------------------------------------------------------------------------------\n");
        // Kept by the caller across the groups, so the line comes out once however many notes
        // follow.
        dashed = true;
    }
    const string text = quotedNames(names);
    if (names.size() == 1)
        dprintfx(0x83, 7, g.one_number, g.one_text, text.c_str());
    else
        dprintfx(0x83, 7, g.many_number, g.many_text, text.c_str());
}

void DisplayConstrainedGlobalInfo() {
    bool dashed = false;
    // Two steps lead from the group to its vector: the address of the global pointer, then the
    // pointer that main has set.
    for (const NoteGroup& g : kNoteGroups) printNote(g, **g.list, dashed);
}

void DisplayConstrainedClassListInfo() {
    bool dashed = false;
    for (const NoteGroup& g : kNoteGroups) {
        // The selected classes that are in the group, in the order they were selected.
        Vector<string> named(0, 5);
        // Only names that are both selected and constrained are kept. With two constrained classes
        // of which one was selected, the note uses the singular message.
        for (char** c = Selected_Classes; c && *c; ++c)
            if ((*g.list)->find(string(*c))) named.insert(string(*c));
        printNote(g, named, dashed);
    }
}

void releaseQuery() {
    // The objects are freed through the query, so this must come before the query itself is
    // released.
    gn_free_objs(queryObject);
    gn_deallocate(queryObject);
    queryObject = nullptr;
}

void DisplayClassInformation() {
    // Fetches the first class; `obj_count` and `err_code` tell an empty cluster from a failed
    // query. The two early returns below come before any name is put into the note lists, so there
    // is nothing to clear on those paths.
    a_class = gn_get_objs(queryObject, 2, nullptr, &obj_count, &err_code);
    if (err_code != 0) {
        // Lack of authorization ends the whole command at once, even when further clusters are
        // waiting.
        if (err_code == -17) {
            dprintfx(0x83, 1, 158, "%1$s: 2512-716 You are not authorized to issue the %2$s command.\n", MyName,
                     MyName);
            finish(1);
        }
        // Not empty when main has put a named cluster there for this pass. In that case a failure
        // concerns this cluster alone and the loop goes on; with no name set, the failure ends the
        // command below.
        const char* list = std::getenv("GN_CLUSTER_LIST");
        if (list && *list) {
            gn_error(nullptr, 1);
            dprintfx(1, "%s: Failed to connect to Gantrel in %s.\n", MyName, list);
            // Reported, and the command ends with status 1 after the other clusters.
            cluster_failed = true;
            releaseQuery();
            return;
        }
        dprintfx(0x83, 1, 33, "%1$s: 2512-041 Failed to connect to Gantrel.\n", MyName);
        finish(1);
    }
    // A cluster without classes prints nothing; the next cluster is still listed.
    if (obj_count < 1) {
        releaseQuery();
        return;
    }
    SimpleVector<CLASS_STD_RECORD*> rows(0, 5);
    for (; a_class; a_class = gn_next_obj(queryObject)) {
        // Declared inside the loop so that a class lacking a field gets the default and not the
        // value of the class before it.
        char* name = nullptr;
        char* comment = nullptr;
        int constraints = 0, free_slots = 0, maximum_slots = 0;
        long long job_cpu = -1, proc_cpu = -1;
        rc = gn_get_data(a_class, 3700, &name);
        rc = gn_get_data(a_class, 3737, &constraints);
        // A null name becomes an empty text. The copy also stays valid when the record functions
        // take over `name`.
        const string class_name(name ? name : "");
        // Each bit puts the class into one list, and bits combine: 5 is 1 plus 4, so the class is
        // noted for its free slots under both MAX_STARTERS and MAXJOBS.
        if (constraints & 1) classes_with_freevalue_limited_by_max_starters->insert(class_name);
        if (constraints & 2) classes_with_maxvalue_limited_by_max_starters->insert(class_name);
        if (constraints & 4) classes_with_freevalue_limited_by_max_jobs->insert(class_name);
        rc = gn_get_data(a_class, 3720, &job_cpu);
        rc = gn_get_data(a_class, 3722, &proc_cpu);
        rc = gn_get_data(a_class, 3735, &free_slots);
        rc = gn_get_data(a_class, 3736, &maximum_slots);
        rc = gn_get_data(a_class, 3714, &comment);
        if (Verbose) {
            // The long record frees `name` and `comment`, so nothing after this call may touch
            // them, and no row is kept for the standard listing.
            DisplayClassLongRecord(a_class, name, comment, free_slots, maximum_slots);
            continue;
        }
        CLASS_STD_RECORD* row = NewClassStdRecord(name, job_cpu, proc_cpu, free_slots, maximum_slots, comment);
        if (!row) OutOfMemory();
        rows.insert(row);
        // With -W each row is formatted while the rows are still being collected, ahead of the
        // listing, because a column can fit its widest entry only once all rows have been seen.
        if (W_option)
            FormatClassShortRecord(8, row->name, job_cpu, proc_cpu, free_slots, maximum_slots,
                                   RemoveQuotes(row->description));
    }
    // Standard rows are printed together after the walk; long records were already printed one by
    // one inside it.
    if (!Verbose && rows.size() > 0) DisplayClassStdListing(rows);
    // With a class list the notes are limited to the selected names; without one they cover each
    // constrained class of the cluster.
    if (Selected_Classes)
        DisplayConstrainedClassListInfo();
    else
        DisplayConstrainedGlobalInfo();
    // Emptied for the next pass of -X, which would otherwise name this cluster's classes in its
    // own notes.
    classes_with_freevalue_limited_by_max_starters->clear();
    classes_with_maxvalue_limited_by_max_starters->clear();
    classes_with_freevalue_limited_by_max_jobs->clear();
    releaseQuery();
}

// The final 1 overwrites an existing value, so each pass replaces the name left by the pass
// before.
void putClusterList(const string& name) { setenv("GN_CLUSTER_LIST", name.c_str(), 1); }

}  // namespace

// Reads the options into the shared settings, then runs one query and one listing per cluster.
// Exits go through finish where a status is known here.
int main(int argc, char** argv) {
    // The messages on standard output; the second printer is one on /dev/null.
    startCommand(argc, argv, MyName, SecondPrinter::QUIET, out_printer, no_printer, 1);

    SimpleVector<string> clusters(0, 5);
    bool multicluster = false;
    {
        GnGetOpt opt(argc, argv, "?HvlDc^X^W");
        opt.check_valid_optlist();
        bool class_option = false;
        bool bare_words = false;
        for (int c = opt.next(); c != -1; c = opt.next()) {
            // GetStrings and GetClusters get a separate cursor to move along, so `words` still
            // points at the start of the list when freelist releases it.
            char** words = nullptr;
            switch (c) {
            case '?': usage(); finish(0);
            case 'H': extended_usage();
            case 'v': print_version_banner(MyName); finish(0);
            case 'l': Verbose = 1; break;
            case 'W': W_option = 1; break;
            case 'D': Cmd_Debug = 1; break;
            case 'c': {
                words = opt.list();
                if (size_of_list(words) > 0) {
                    char** cursor = words;
                    // A second -c, or a -c after bare words, replaces the earlier selection, which
                    // is freed first.
                    free_strings(Selected_Classes);
                    Selected_Classes = GetStrings(&cursor);
                }
                // Set even when the list was empty, so bare words that follow are still ignored.
                class_option = true;
                break;
            }
            case '@': {
                words = opt.list();
                // Once -c has been seen, bare words do not change the selection; the break leads
                // to the freelist after the switch. Without -c a second run of bare words is a
                // usage error.
                if (class_option) break;
                if (bare_words) {
                    usage();
                    GnGetOpt::freelist(&words);
                    finish(1);
                }
                bare_words = true;
                char** cursor = words;
                Selected_Classes = GetStrings(&cursor);
                break;
            }
            case 'X': {
                // GnConfig::this_cluster, used just below, needs the process object and its
                // configuration first.
                createProcess();
                words = opt.list();
                if (size_of_list(words) > 0) {
                    char** cursor = words;
                    GetClusters(&cursor, GnConfig::this_cluster, clusters);
                }
                string own;
                // Without a multicluster entry of its own the command has nothing to run -X on; it
                // says so and ends with status 0.
                if (!ownMCluster(own)) {
                    dprintfx(0x83, 15, 137, "%1$s: No multicluster environment found.\n", MyName);
                    GnGetOpt::freelist(&words);
                    finish(0);
                }
                multicluster = true;
                break;
            }
            default: usage(); finish(1);
            }
            GnGetOpt::freelist(&words);
        }
    }

    // Declared here so that they outlive each pass of the loop; the globals only point at them.
    Vector<string> free_by_starters(0, 5), max_by_starters(0, 5), free_by_jobs(0, 5);
    classes_with_freevalue_limited_by_max_starters = &free_by_starters;
    classes_with_maxvalue_limited_by_max_starters = &max_by_starters;
    classes_with_freevalue_limited_by_max_jobs = &free_by_jobs;
    createProcess();
    Printer::setDefPrinter(out_printer);

    int next_cluster = 0;
    bool more = false;
    // The body runs at least once: without -X it makes a single pass with no heading. With three
    // named clusters `next_cluster` becomes 1, 2 and 3, and `more` is true, true and false.
    do {
        more = false;
        if (multicluster) {
            // Cleared first, so that when no clusters were named the variable stays empty and a
            // failed connection ends the command.
            putClusterList(string());
            string name;
            if (clusters.size() > 0) {
                name = clusters[next_cluster++];
                putClusterList(name);
                more = next_cluster < clusters.size();
            } else {
                // Used for the heading only; the local cluster's name is not put into the
                // environment.
                ownMCluster(name);
            }
            dprintfx(0x83, 1, 135, "=================== Cluster %1$s ====================================\n\n",
                     name.c_str());
        }
        queryObject = gn_query(GN_QUERY_CLASSES);
        if (!queryObject) InternalErrors();
        // With a selection the request carries the class names; without one it asks for all
        // classes and passes no filter.
        const int set = Selected_Classes ? gn_set_request(queryObject, 0x20, Selected_Classes, 0)
                                         : gn_set_request(queryObject, 1, nullptr, 0);
        if (set != 0) {
            gn_error(nullptr, 1);
            InternalErrors();
        }
        init_default_disp_recs();
        DisplayClassInformation();
        // Blank lines separate two clusters and do not follow the last one.
        if (more) dprintfx(1, "\n\n");
    } while (more);

    free_strings(Selected_Classes);
    Selected_Classes = nullptr;
    finish(cluster_failed ? 1 : 0);
}
