/*
 * Prints the reports on why a job step can not start, working only from the message lists already
 * stored on the step record and its node records. Each list is an array with one vector of lines
 * per switch fabric, so every report is a head for the whole step followed by a section per
 * fabric. The non-striped reports choose their fabrics through eachReportedFabric, while the
 * striped ones take a single fabric from the caller. AnalyseStep sets up the message buffers again
 * before its striped pass, so the non-striped report has to be printed before that.
 */
#include "commands/gnq/analysis/AnalysisFailReports.h"

#include "commands/common/DisplayRecord.h"
#include "commands/gnq/analysis/AnalysisAdapters.h"
#include "commands/gnq/analysis/AnalysisBlocking.h"
#include "commands/gnq/analysis/AnalysisReports.h"
#include "commands/gnq/queue.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/dprintf.h"

namespace {

// With these flags dprintfx takes a catalogue set and a message number ahead of the default text,
// so each call that passes kMsg must supply both.
constexpr uint64_t kMsg = 0x83;

// Fabrics are list indexes inside this code, but the messages show the id that Real_NID gives for
// the index. The cast gives the argument the width that %1$llu reads.
unsigned long long realId(int fabric) { return static_cast<unsigned long long>(Real_NID(fabric)); }

// The fabric's vector of a per-fabric list, or null when the list does not reach it.
Vector<char*>* at(Vector<char*>** list, int count, int fabric) {
    // The range is tested before the array is read: with a count of 2, fabric 2 or -1 gives null.
    // lines() counts null as 0 and printStored prints nothing for it, so callers need no null test
    // of their own.
    return list && fabric >= 0 && fabric < count ? list[fabric] : nullptr;
}
int lines(Vector<char*>* v) { return v ? v->size() : 0; }

// Each stored line (it ends in "\n"), after three blanks when `indent`.
void printStored(Vector<char*>* v, bool indent) {
    for (int i = 0; v && i < v->size(); ++i) {
        if (indent) PrintBlankSpaces(3);
        // The stored line is passed as an argument and not as the format, so a percent sign in it
        // is printed as it stands.
        dprintfx(kMsg, 14, 408, "%1$s", (*v)[i]);
    }
}

// The blocking text and factor of the step: UNLIMITED and -1, else the factor.
struct Blocking {
    bool unlimited;
    // Holds -1 when unlimited is set; blockingHead and blockingSection test the flag first, so
    // that -1 is never printed.
    int factor;
};
Blocking blockingOf(GNQ_STEP* step) {
    // A step record without a step object or without step variables is reported as limited, with a
    // factor of 0.
    StepVars* vars = step->step ? step->step->stepVars() : nullptr;
    if (vars && vars->blocking == StepVars::BLOCKING_UNLIMITED) return {true, -1};
    return {false, vars ? vars->blocking_factor : 0};
}

// Taken from the first node record alone; a step without one shows 0.
int totalTasks(GNQ_STEP* step) {
    return step->nodes && step->node_count > 0 && step->nodes[0] ? step->nodes[0]->max_instances : 0;
}

// Banner, blocking text and the total task count.
void blockingHead(GNQ_STEP* step, const Blocking& b) {
    NewLine();
    Print_GNQDS_Banner(step, 0);
    if (b.unlimited) {
        dprintfx(kMsg, 14, 381, "   Blocking : %1$s\n", "UNLIMITED");
    } else {
        // Message 381 takes a string, because it also has to carry the word UNLIMITED, so the
        // number is turned into text first.
        string text;
        dprintfToBuf(text, 0, "%d", b.factor);
        dprintfx(kMsg, 14, 381, "   Blocking : %1$s\n", text.c_str());
    }
    dprintfx(kMsg, 14, 382, "   Total Tasks : %1$d\n", totalTasks(step));
}

// Either kind of request makes the report go through the fabrics; without both, only fabric 0 is
// considered.
bool switched(GNQ_STEP* step) { return StepHasSwitchRequirement(step) || StepHasMultilinkRequirement(step); }

// The status header: by fabric number, or of the host list or the cluster.
void statusHeader(bool by_fabric, int fabric) {
    if (by_fabric) {
        if (Host_List)
            dprintfx(kMsg, 14, 735, "Status of machines in host list connected to switch fabric number %1$llu:\n",
                     realId(fabric));
        else
            dprintfx(kMsg, 14, 730, "Status of machines connected to switch fabric number %1$llu:\n", realId(fabric));
    } else if (Host_List) {
        dprintfx(kMsg, 14, 536, "Status of machines in specified host list:\n");
    } else {
        dprintfx(kMsg, 14, 537, "Status of machines in the Gantrel cluster:\n");
    }
}

// The header of a fabric's section: by fabric number when the step's switch requests reach
// several fabrics.
void fabricHeader(bool sw, int fabric) {
    NewLine();
    statusHeader(sw && cluster_swf_count > 1, fabric);
}

// A fabric is reported when the host list has machines on it; fabric 0 of a step without switch
// requests always.
bool reported(bool sw, int fabric) {
    // Without switch requests index 0 stands for all the machines, so it is reported even when the
    // cluster has no fabric lists at all.
    if (!sw && fabric == 0) return true;
    SimpleVector<GNQ_MACH_INFO*>* list = fabricn_hostlist_machines && fabric >= 0 && fabric < cluster_swf_count
                                             ? fabricn_hostlist_machines[fabric]
                                             : nullptr;
    return list && list->size() > 0;
}

// Both lists are optional, and a heading is printed only when its list has lines. The flag
// controls just the empty line ahead of the first heading; the second heading always gets one.
void someAndNone(GNQ_STEP* step, int fabric, bool empty_before_some) {
    if (Vector<char*>* some = at(step->msg_some, step->msg_fabrics, fabric); lines(some) > 0) {
        if (empty_before_some) NewLine();
        dprintfx(kMsg, 14, 400, "The following machine(s) can run some tasks of this job step:\n");
        NewLine();
        printStored(some, true);
    }
    if (Vector<char*>* none = at(step->msg_none, step->msg_fabrics, fabric); lines(none) > 0) {
        NewLine();
        dprintfx(kMsg, 14, 544, "The following machine(s) can not run any task of this job step:\n");
        NewLine();
        printStored(none, true);
    }
}

// The machine lists of one fabric of a blocking step.
void blockingSection(GNQ_STEP* step, int fabric, const Blocking& b, bool sw, bool striped) {
    // Unlimited blocking has no block size to report, so the section ends after the two machine
    // lists and leaves out the blocks and the summary.
    if (b.unlimited) {
        someAndNone(step, fabric, !striped);
        return;
    }
    if (Vector<char*>* blocks = at(step->msg_blocks, step->msg_fabrics, fabric); lines(blocks) > 0) {
        NewLine();
        dprintfx(kMsg, 14, 401, "The following machine(s) can run some blocks of %1$d task(s) of this job step:\n",
                 b.factor);
        NewLine();
        printStored(blocks, true);
    } else {
        NewLine();
        // The same condition as in fabricHeader, so for the non-striped report this sentence names
        // a fabric number exactly when the header above it did.
        if (sw && cluster_swf_count > 1) {
            if (Host_List)
                dprintfx(kMsg, 14, 736,
                         "No machine in host list connected to switch fabric %1$llu can run a block of %2$d task(s) of "
                         "this job "
                         "step.\n",
                         realId(fabric), b.factor);
            else
                dprintfx(
                    kMsg, 14, 732,
                    "No machine connected to switch fabric %1$llu can run a block of %2$d task(s) of this job step.\n",
                    realId(fabric), b.factor);
        } else if (Host_List) {
            dprintfx(kMsg, 14, 546,
                     "No machine in the specified host list can run a block of %1$d task(s) of this job step.\n",
                     b.factor);
        } else {
            dprintfx(kMsg, 14, 398,
                     "No machine in the Gantrel cluster can run a block of %1$d task(s) of this job step.\n", b.factor);
        }
    }
    // Printed whether or not some machine could take a block.
    someAndNone(step, fabric, true);
    if (Vector<char*>* summary = at(step->msg_summary, step->msg_fabrics, fabric); lines(summary) > 0) {
        NewLine();
        printStored(summary, false);
    }
}

// Each reported fabric's header, then its section: every fabric the step's switch requests
// reach (fabric 0 alone without them), or only the one of network id 0.
template <class F>
void eachReportedFabric(GNQ_STEP* step, bool zero_only, F section) {
    const bool sw = switched(step);
    int from = 0, to = sw ? MessageListFabrics() : 1;
    if (zero_only) {
        // Virtual_NID turns network id 0 into a list index. If it gives 2, the loop runs for
        // fabric 2 alone; a negative result means there is no section to print, and the report
        // ends after its head.
        from = Virtual_NID(0);
        if (from < 0) return;
        to = from + 1;
    }
    for (int f = from; f < to; ++f) {
        if (!reported(sw, f)) continue;
        fabricHeader(sw, f);
        section(f, sw);
    }
}

void blockingReport(GNQ_STEP* step, bool zero_only) {
    if (!step) return;
    const Blocking b = blockingOf(step);
    blockingHead(step, b);
    eachReportedFabric(step, zero_only, [&](int f, bool sw) { blockingSection(step, f, b, sw, false); });
}

// The requirements of every node type.
void nodeTypes(GNQ_STEP* step) {
    // Node types are numbered from 0 by their place in the array. A null entry is skipped but
    // keeps its number, so the numbers agree with those in nonBlockingLists.
    for (int k = 0; step->nodes && k < step->node_count; ++k) {
        GNQ_NODE* node = step->nodes[k];
        if (!node) continue;
        NewLine();
        dprintfx(kMsg, 14, 295, "Requirements of Node Type %1$d :\n", k);
        NewLine();
        dprintfx(kMsg, 14, 296, "   Minimum Instance(s) : %1$d\n", node->min_instances);
        dprintfx(kMsg, 14, 297, "   Number of Initiator(s)/Task(s) : %1$d\n",
                 node->node ? node->node->initiatorCount(0) : 0);
    }
}

// The machine lists of one fabric of a non-blocking step, up to its assignments.
void nonBlockingLists(GNQ_STEP* step, int fabric) {
    Vector<char*>* basic = at(step->msg_basic, step->msg_fabrics, fabric);
    if (const int c = lines(basic); c > 0) {
        NewLine();
        if (c == 1)
            dprintfx(kMsg, 14, 303, "The following machine is unable to meet the Basic Requirements.\n");
        else
            dprintfx(kMsg, 14, 304, "The following machines are unable to meet the Basic Requirements.\n");
        NewLine();
        printStored(basic, true);
    }
    for (int k = 0; step->nodes && k < step->node_count; ++k) {
        GNQ_NODE* node = step->nodes[k];
        // Node lists are bounded by the node's own msg_fabrics, not by the step's count.
        Vector<char*>* failed = node ? at(node->msg_node, node->msg_fabrics, fabric) : nullptr;
        const int c = lines(failed);
        if (c == 0) continue;
        NewLine();
        if (c == 1)
            dprintfx(kMsg, 14, 538, "The following machine is unable to meet the requirements of Node Type %1$d.\n", k);
        else
            dprintfx(kMsg, 14, 539, "The following machines are unable to meet the requirements of Node Type %1$d.\n",
                     k);
        NewLine();
        printStored(failed, true);
    }
    // A second pass over the nodes, so that the failures of all node types come before any
    // assignment.
    for (int k = 0; step->nodes && k < step->node_count; ++k) {
        GNQ_NODE* node = step->nodes[k];
        Vector<char*>* assigned = node ? at(node->assigned, node->msg_fabrics, fabric) : nullptr;
        if (lines(assigned) == 0) continue;
        NewLine();
        dprintfx(kMsg, 14, 413, "The following machine(s) can be assigned to Node Type %1$d.\n", k);
        NewLine();
        printStored(assigned, true);
    }
}

// The closing lines, each through the listing line (so an empty line follows each).
void summaryLines(Vector<char*>* summary) {
    for (int i = 0; summary && i < summary->size(); ++i) dprintfx(kMsg, 15, 6, "%1$s\n", (*summary)[i]);
}

void nonBlockingReport(GNQ_STEP* step, bool zero_only) {
    if (!step) return;
    NewLine();
    Print_GNQDS_Banner(step, 0);
    nodeTypes(step);
    // The node types above are printed once, since they do not depend on the fabric; only the
    // lists and the summary repeat.
    eachReportedFabric(step, zero_only, [&](int f, bool) {
        nonBlockingLists(step, f);
        if (Vector<char*>* summary = at(step->msg_summary, step->msg_fabrics, f); lines(summary) > 0) {
            NewLine();
            summaryLines(summary);
        }
    });
}

// The header of a striped step's fabric: the sentence that its striped requests can not be met
// there, when the cluster has several fabrics.
void stripedHeader(int fabric) {
    // With one fabric or none there is nothing to tell apart, so the plain host list or cluster
    // header is enough and the fabric number is not shown.
    if (cluster_swf_count <= 1) {
        statusHeader(false, fabric);
        return;
    }
    if (Host_List)
        dprintfx(
            kMsg, 14, 742,
            "Job step has \"striped\" switch adapter requirements. However, machines in host list connected to switch "
            "fabric number %1$llu can not meet these requirements.\n",
            realId(fabric));
    else
        dprintfx(
            kMsg, 14, 743,
            "Job step has \"striped\" switch adapter requirements. However, machines connected to switch fabric number "
            "%1$llu can not meet these requirements.\n",
            realId(fabric));
    NewLine();
    statusHeader(true, fabric);
}

}  // namespace

void Print_GNQDS_BlockingFailReport(GNQ_STEP* step) { blockingReport(step, false); }
// Differs from the report above only in covering the fabric of network id 0 alone; the
// non-blocking pair below is split the same way.
void Print_GNQDS_BlockingFabricZeroFailReport(GNQ_STEP* step) { blockingReport(step, true); }
void Print_GNQDS_NonBlockingFailReport(GNQ_STEP* step) { nonBlockingReport(step, false); }
void Print_GNQDS_NonBlockingFabricZeroFailReport(GNQ_STEP* step) { nonBlockingReport(step, true); }

// The fabric is not put through reported(), so its section is printed even if no listed machine is
// on it. AnalyseStep calls this once for each fabric that failed the striped form, and the head is
// repeated each time.
void Print_GNQDS_StripedBlockingFailReport(GNQ_STEP* step, int fabric) {
    if (!step) return;
    const Blocking b = blockingOf(step);
    blockingHead(step, b);
    NewLine();
    stripedHeader(fabric);
    // The last argument marks the striped form, which for unlimited blocking drops the empty line
    // ahead of the first machine list.
    blockingSection(step, fabric, b, switched(step), true);
}

void Print_GNQDS_StripedNonBlockingFailReport(GNQ_STEP* step, int fabric) {
    if (!step) return;
    NewLine();
    Print_GNQDS_Banner(step, 0);
    nodeTypes(step);
    NewLine();
    stripedHeader(fabric);
    nonBlockingLists(step, fabric);
    // This empty line is printed even without a summary; when there is one, a second empty line
    // precedes it.
    NewLine();
    if (Vector<char*>* summary = at(step->msg_summary, step->msg_fabrics, fabric); lines(summary) > 0) {
        NewLine();
        summaryLines(summary);
    }
}
