/*
 * Prints the banner and success reports of a step's analysis and supplies the small helpers around
 * them. Print_GNQDS_Banner and Print_GNQDS_BasicSuccessReport share one verdict routine, which
 * words its result by the global host list. The name, requirement and reason-text routines hand
 * out malloc'd copies that someone must free, while the candidate-set routines change the node
 * records' bit vectors in place. Host lines collect in the global query_host_lines until
 * DisplayHostSortedOutput prints them.
 */
#include "commands/gnq/analysis/AnalysisReports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/common/DisplayRecord.h"
#include "commands/gnq/QueueEvaluation.h"
#include "commands/gnq/QueueFormats.h"
#include "commands/gnq/queue.h"
#include "job/GnResourceReq.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "log/dprintf.h"

namespace {

constexpr uint64_t kMsg = 0x83;

// The singular or plural wording follows Host_List_len, the length of the list as given, not the
// number of machines found for it.
void verdict(int success) {
    if (success) {
        if (!Host_List)
            dprintfx(kMsg, 14, 287, "This Gantrel cluster has sufficient resources to run this job step.\n");
        else if (Host_List_len == 1)
            dprintfx(kMsg, 14, 530, "The machine in the specified host list has sufficient resources to run this job step.\n");
        else
            dprintfx(kMsg, 14, 529, "The machines in the specified host list have sufficient resources to run this job step.\n");
        dprintfx(kMsg, 14, 288,
                 "Dynamic constraints and other scheduling requirements may prevent the job step from running at the present "
                 "time.\n");
    } else if (!Host_List) {
        dprintfx(kMsg, 14, 289, "This Gantrel cluster does not have sufficient resources at the present time to run this job step.\n");
    } else if (Host_List_len == 1) {
        dprintfx(kMsg, 14, 541, "The machine in the specified host list does not have sufficient resources to run this job step.\n");
    } else {
        dprintfx(kMsg, 14, 540, "The machines in the specified host list do not have sufficient resources to run this job step.\n");
    }
}

// The requirements of the list, each formatted and appended, stripped at the end.
string resourceText(ResourceReqList& reqs) {
    string out;
    UiLink<GnResourceReq>* c = nullptr;
    for (GnResourceReq* q = reqs.getFirst(c); q; q = reqs.getNext(c)) {
        string one;
        q->format(one);
        out += one;
    }
    out.strip();
    return out;
}

// One task of the library step: a non-master task of a parallel step, else the master task.
Task* bannerTask(Step* step, int job_type) {
    // For job_type 1 the first task that is not PARALLEL_MASTER is returned, whichever node it is
    // on. For other types a PARALLEL_MASTER task is required; a step without one gives null, and
    // the banner then prints an empty resource text.
    if (!step) return nullptr;
    UiLink<Node>* nc = nullptr;
    for (Node* n = step->nodes().next(nc); n; n = step->nodes().next(nc)) {
        UiLink<Task>* tc = nullptr;
        for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc)) {
            const bool master = t->type == Task::PARALLEL_MASTER;
            if (job_type == 1 ? !master : master) return t;
        }
    }
    return nullptr;
}

}  // namespace

void Print_GNQDS_Banner(_gnq_step* step, int success) {
    if (!step) return;
    Print_GNQDS_SimpleBanner(step);
    dprintfx(kMsg, 14, 286, "SUMMARY\n");
    NewLine();
    verdict(success);
    NewLine();
    dprintfx(kMsg, 14, 290, "ANALYSIS\n");
    NewLine();
    dprintfx(kMsg, 14, 291, "Basic Requirements :\n");
    NewLine();
    if (step->class_name) dprintfx(kMsg, 14, 292, "   Class : %1$s\n", step->class_name);
    // The first node record stands for the step here; requirements of further nodes are not
    // printed.
    if (step->node_count > 0 && step->nodes && step->nodes[0])
        dprintfx(kMsg, 14, 293, "   Machine : %1$s\n", step->nodes[0]->requirements ? step->nodes[0]->requirements : "");
    if (step->adapter_req_count > 0 && step->adapter_reqs) {
        // The text is the formatter's static buffer.
        const char* text = FormatAdapterReqList(step->adapter_reqs, step->adapter_req_count);
        dprintfx(kMsg, 14, 294, "   Network/Adapter : %1$s\n", text ? text : "");
    }
    // Both resource lines are printed even when these stay empty, so the layout is the same for a
    // step without resource requirements.
    string per_task, per_node;
    if (Task* t = bannerTask(step->step, step->job_type)) per_task = resourceText(t->resource_reqs);
    if (step->step) {
        UiLink<Node>* nc = nullptr;
        if (Node* n = step->step->nodes().next(nc)) per_node = resourceText(n->resource_reqs);
    }
    dprintfx(kMsg, 14, 379, "   Consumable Resource : %1$s\n", per_task.c_str());
    dprintfx(kMsg, 14, 778, "            (Per-Node) : %1$s\n", per_node.c_str());
}

void Print_GNQDS_BasicSuccessReport(_gnq_step* step) {
    if (!step) return;
    dprintfx(kMsg, 14, 286, "SUMMARY\n");
    NewLine();
    string messages;
    if (step->step) step->step->getMessages(messages);
    if (messages.length() == 0) verdict(1);
}

// These three forward unchanged, so an edit to the basic report shows in all of them.
void Print_GNQDS_StripedAnalysisSuccessReport(_gnq_step* step) { Print_GNQDS_BasicSuccessReport(step); }
void Print_GNQDS_BlockingSuccessReport(_gnq_step* step) { Print_GNQDS_BasicSuccessReport(step); }
void Print_GNQDS_NonBlockingSuccessReport(_gnq_step* step) { Print_GNQDS_BasicSuccessReport(step); }

// ===== candidate sets and node order

int count_available_machine(_gnq_node* node) {
    // A node without a candidate set counts as 0, the same as one whose set is empty.
    BitVector* v = NodeCandidates(node);
    if (!v) return 0;
    int n = 0;
    for (int i = 0; i < v->size(); ++i)
        if (v->test(i)) ++n;
    return n;
}

void remove_assigned_machines(_gnq_node* a, _gnq_node* b, int n) {
    BitVector* from = NodeCandidates(a);
    BitVector* to = NodeCandidates(b);
    if (!from || !to) return;
    // With bits 1, 4 and 6 set in a and n = 2, bits 1 and 4 are cleared in b. Bits of a are what
    // is counted, so one that lies beyond b's size or is already clear there still uses up one of
    // the n.
    const int limit = n < 1 ? 1 : n;
    int done = 0;
    for (int i = 0; i < from->size() && done < limit; ++i) {
        if (!from->test(i)) continue;
        if (i < to->size()) to->clear(i);
        ++done;
    }
}

int Comp_GNQ_NODE(const void* a, const void* b) {
    const _gnq_node* x = *static_cast<_gnq_node* const*>(a);
    const _gnq_node* y = *static_cast<_gnq_node* const*>(b);
    // The sorted elements are pointers, so qsort passes pointers to them. A null record or one
    // without a node counts as 0 initiators and sorts towards the end.
    const int nx = x && x->node ? x->node->initiatorCount(0) : 0;
    const int ny = y && y->node ? y->node->initiatorCount(0) : 0;
    if (nx > ny) return -1;
    if (nx < ny) return 1;
    return 0;
}

// ===== names

char* procId_to_procName(PROC_ID* id) {
    if (!id || !id->host_name) return nullptr;
    // The first call writes nothing and returns the length needed, so a host name of any length
    // fits. Host "n1", job 12 and step 0 give "n1.12.0", which the caller must free.
    const int len = std::snprintf(nullptr, 0, "%s.%d.%d", id->host_name, id->job_number, id->step_number);
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
    if (!out) OutOfMemory();
    std::snprintf(out, static_cast<size_t>(len) + 1, "%s.%d.%d", id->host_name, id->job_number, id->step_number);
    return out;
}

namespace {
// The first n characters of text, terminated, in memory from malloc; n must not exceed the length
// of text.
char* headCopy(const char* text, size_t n) {
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) OutOfMemory();
    std::memcpy(out, text, n);
    out[n] = '\0';
    return out;
}
}  // namespace

char* stepname_to_hostname(const char* name) {
    if (!name) return nullptr;
    const size_t len = std::strlen(name);
    if (len < 3) return nullptr;
    int dots = 0;
    // Scanning from the end lets the host name contain dots itself: "n1.site.12.0" meets its
    // second dot before "12" and gives "n1.site". Stopping at index 1 means a leading dot cannot
    // yield an empty host, and the unsigned index does not wrap.
    for (size_t i = len - 1; i >= 1; --i) {
        if (name[i] == '.' && ++dots == 2) return headCopy(name, i);
    }
    return nullptr;
}

char* jobname_to_hostname(const char* name) {
    if (!name) return nullptr;
    const size_t len = std::strlen(name);
    if (len < 2) return nullptr;
    // The last dot is the split, so "n1.site.12" gives "n1.site". A full step name passed here
    // would keep its job number: "n1.12.0" gives "n1.12".
    for (size_t i = len - 1; i >= 1; --i)
        if (name[i] == '.') return headCopy(name, i);
    return nullptr;
}

// Edits the copy in place without changing its length, so the text after the term stays where it
// was. In "Machine == machine.n1 && X" the 21 characters of the term become "(T)" followed by 18
// blanks, and " && X" is untouched.
char* ModifyMachineRequirement(const char* text) {
    if (!text || !*text) return nullptr;
    char* copy = AnalysisText(text);
    // Every rejection after the copy is made goes through here, so a null result leaves nothing
    // for the caller to free.
    auto fail = [copy]() -> char* {
        std::free(copy);
        return nullptr;
    };
    char* start = std::strstr(copy, "Machine");
    // A coarse test for the three pieces anywhere in the text; the steps below check that they
    // follow one another directly after the first "Machine".
    if (!start || !std::strstr(copy, "==") || !std::strstr(copy, "machine.")) return fail();
    char* p = start;
    std::memset(p, ' ', 7);
    p += 7;
    while (*p == ' ' || *p == '\t') ++p;
    // Another operator, as in "Machine != machine.n1", ends in null, because "(T)" would change
    // its meaning.
    if (p[0] != '=' || p[1] != '=') return fail();
    p[0] = p[1] = ' ';
    p += 2;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p) {
        if (std::strlen(p) < 8 || std::strncmp(p, "machine.", 8) != 0) return fail();
        std::memset(p, ' ', 8);
        p += 8;
        // The name ends at a blank or at the parenthesis that closes the term: "(Machine ==
        // machine.x) && ..." keeps its ")" and stays one expression.
        while (*p && *p != ' ' && *p != '\t' && *p != ')') *p++ = ' ';
    }
    // Copied without a terminator so that the rest of the expression still follows; it fits in the
    // seven blanks left by "Machine".
    std::memcpy(start, "(T)", 3);
    return copy;
}

void PrintBlankSpaces(int n) {
    if (n < 1) return;
    char* blanks = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (!blanks) OutOfMemory();
    std::memset(blanks, ' ', static_cast<size_t>(n));
    blanks[n] = '\0';
    dprintfx(3, "%s", blanks);
    std::free(blanks);
}

void AbortQuery() {
    dprintfx(kMsg, 14, 580, "%1$s: 2512-281 This operation did not terminate normally since a severe error had been detected.\n",
             MyName);
    std::exit(1);
}

// ===== reason texts

void AddReasonText(Vector<char*>& texts, const string& text) {
    constexpr size_t kMax = 2047;
    const char* s = text.c_str();
    // The list owns this copy. It has to leave through PrintReasonTexts or FreeReasonTexts, which
    // free each text before clearing the vector.
    texts.insert(headCopy(s, std::min(std::strlen(s), kMax)));
}

void PrintReasonTexts(Vector<char*>& texts) {
    for (int i = 0; i < texts.size(); ++i) {
        PrintBlankSpaces(3);
        dprintfx(kMsg, 15, 6, "%1$s\n", texts[i]);
        std::free(texts[i]);
        // Printing uses up the list, so a second call prints nothing until new texts are added.
        texts[i] = nullptr;
    }
    texts.clear();
}

void FreeReasonTexts(Vector<char*>& texts) {
    for (int i = 0; i < texts.size(); ++i) std::free(texts[i]);
    texts.clear();
}

// ===== host lines

SimpleVector<GNQ_HOST_LINE*> query_host_lines(0, 5);

void DisplayHostSortedOutput() {
    const int n = query_host_lines.size();
    // The extra element keeps the request above zero bytes: calloc may return null for an empty
    // one, which would be taken for a lack of memory.
    auto** rows = static_cast<GNQ_HOST_LINE**>(std::calloc(static_cast<size_t>(n) + 1, sizeof(GNQ_HOST_LINE*)));
    if (!rows) OutOfMemory();
    for (int i = 0; i < n; ++i) rows[i] = query_host_lines[i];
    // The sort works on a separate array of pointers, so query_host_lines itself keeps its
    // insertion order.
    std::qsort(rows, static_cast<size_t>(n), sizeof *rows, Comp_QS_Lines);
    for (int i = 0; i < n; ++i) {
        dprintfx(kMsg, 14, 359, "%1$s", rows[i]->line ? rows[i]->line : "");
        // The records stay in query_host_lines, so a second call would print an empty text for
        // each of them.
        rows[i]->line = nullptr;
    }
    std::free(rows);
}
