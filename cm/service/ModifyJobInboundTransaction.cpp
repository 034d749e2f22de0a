/*
 * Carries out a request to change one keyword of one job step. do_command decodes the record,
 * finds the step, takes "Update Queues" and then the step's write lock, and runs commonChecks,
 * which judges permission and step state. It then tests the kind of the value and hands the step
 * to the one modify or extend method for the keyword. Those methods return 0 or a negative code. A
 * refusal is collected in the shared lists codes, step_ids and messages and sent by
 * send_ack_vector, while a success is answered by writeSuccess and then passed to the step's
 * job-queue daemon by forwardChange. Both answers are written after the locks are released.
 */
#include "cm/service/ModifyJobInboundTransaction.h"

#include <algorithm>
#include <cstdint>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/protocol/ModifyJobOutboundTransaction.h"
#include "cm/protocol/SendJobMapOutboundTransaction.h"
#include "cm/protocol/StepOrders.h"
#include "cm/sched/Scheduler.h"
#include "config/ClusterInfo.h"
#include "config/GnClass.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/AdapterReq.h"
#include "job/Consumables.h"
#include "job/GnLimit.h"
#include "job/GnResourceList.h"
#include "job/GnResourceReq.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/GnError.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "trans/GnModifyParms.h"

namespace {

// The largest 32-bit value does two jobs here: a limit at or above it counts as unlimited in the
// two extend methods, and endTimeShift uses it as the bound of an end-time change.
constexpr long long kUnlimited = 2147483647LL;
constexpr uint64_t kDetail = D_FULLDEBUG;

// States in which commonChecks answers -20 for whichever keyword is asked. The pending states
// count as well: a step that is still completing or being removed can no longer be changed.
bool terminating(int state) {
    switch (state) {
    case Step::COMPLETE_PENDING:
    case Step::REMOVE_PENDING:
    case Step::COMPLETED:
    case Step::REMOVED:
    case Step::CANCELED:
    case Step::TERMINATED: return true;
    default: return false;
    }
}

// True when at least one of the given bits is set, so a caller may pass several flags joined with
// |. A step without step variables has none of them.
bool hasVar(const cmStep* s, uint32_t bits) {
    const StepVars* v = s->stepVars();
    return v && (v->flags & bits) != 0;
}

// Keywords that commonChecks refuses with -31 for a scale-across step. CLUSTER_OPTION is
// deliberately absent from the list, because modifyClusterOption needs to reach such a step in
// order to set it back to "none".
bool refusedForScaleAcross(int k) {
    return k == CONSUMABLE_CPUS || k == CONSUMABLE_MEMORY || k == WCLIMIT_ADD_MIN || k == ACCOUNT_NO ||
           k == PREEMPTABLE || k == RESOURCES || k == NODE_RESOURCES;
}

// For these keywords ownership of the step is not enough: commonChecks wants check_permission to
// return exactly 2, where the other keywords accept a nonzero result.
bool needsAdministrator(int k) { return k == WCLIMIT_ADD_MIN || k == PREEMPTABLE || k == SYSPRIO; }

// A refusal whose answer lists the step but no code: an empty torus requirements text or user
// list.
constexpr int kRefusedWithoutCode = INT32_MIN;

// The seconds an end time moves by, as the 32-bit adjustments take them.
int endTimeShift(long long seconds) {
    // Clamping comes before the cast because a wider value would not survive the narrowing to int.
    // A shift of 3,000,000,000 seconds becomes 2147483647 and one of -3,000,000,000 becomes
    // -2147483647; 600 passes unchanged.
    if (seconds > kUnlimited) return static_cast<int>(kUnlimited);
    if (seconds < -kUnlimited) return static_cast<int>(-kUnlimited);
    return static_cast<int>(seconds);
}

// A refusal of a keyword's action: a catalogue message of the errors category, severity 1,
// whose first argument is the program name.
template <class... Args>
[[noreturn]] void refuse(int set, int number, const char* text, Args... args) {
    // The error is thrown as a pointer, so whoever catches it owns it: modifyResources and
    // modifyClusterOption turn it into the answer's text with explain and then delete it. Since
    // the program name takes the first place, the caller's own arguments start at %2$s in the
    // text.
    throw new GnError(D_ERROR | D_CATALOG, 1, set, number, text, dprintf_command(), args...);
}

// Shared by both directions of the test in checkRequirements, so a resource found in the other
// statement gives the same message whichever statement is being changed.
[[noreturn]] void refuseBothStatements(const string& name) {
    refuse(2, 215,
           "%1$s: 2512-590 Syntax error: The consumable resource \"%2$s\" is specified by both the \"resources\" "
           "and \"node_resources\" statements.\n",
           name.c_str());
}

// The step's class stanza with a reference: the one it holds, else that of its class name (or
// the default class); null when there is none.
GnClass* classOf(cmStep* s, const char* label) {
    // Both ways out that give a class leave the caller with one reference to release: the step's
    // own class gets an extra one here, and a stanza found by name already carries one from the
    // lookup.
    if (GnClass* c = s->jobClass()) {
        c->get_ref(label);
        return c;
    }
    const StepVars* v = s->stepVars();
    GnConfig* stanza = v ? GnConfig::get_stanza(v->class_name, GN_STANZA_CLASS) : nullptr;
    auto* c = dynamic_cast<GnClass*>(stanza);
    // A stanza that is not a GnClass is of no use to the caller, who sees null and so could not
    // release it. Its reference is given back here.
    if (!c && stanza) stanza->rel_ref(label);
    return c;
}

// Whether the class limit list names the resource (without regard to case) with an amount
// below `amount`.
bool aboveLimit(const ConfigAmounts& limits, const string& name, uint64_t amount) {
    // The first entry with the name decides. Equal amounts pass: with a limit of 4, a request for
    // 4 is accepted and one for 5 is not. A negative limit turns into a very large unsigned
    // number, so it acts as no limit, and a resource that is not listed is not limited either.
    for (int i = 0; i < limits.count(); ++i)
        if (stricmp(limits.names[i].c_str(), name.c_str()) == 0)
            return static_cast<uint64_t>(limits.amounts[i]) < amount;
    return false;
}

// The task whose per-task requirements a per-node list is compared with.
Task* comparedTask(cmStep* s) { return s->job_type == Step::PARALLEL ? s->getAnyNonMasterTask() : s->masterTask(); }

// The null cursor makes next start at the head of the list. The result is null for a step without
// nodes, and callers test for that.
Node* firstNode(cmStep* s) {
    UiLink<Node>* c = nullptr;
    return s->nodes().next(c);
}

// Which of the four enforceable resources the list names.
struct EnforcedNames {
    int cpus = 0, memory = 0, vmemory = 0, large_page = 0;
    // Marks are joined with |=, so a name once seen stays marked when further entries or lists are
    // added. Names are compared without regard to case.
    void add(const ResourceReqList& list) {
        UiLink<GnResourceReq>* c = nullptr;
        for (GnResourceReq* r = list.getFirst(c); r; r = list.getNext(c)) {
            const char* n = r->name().c_str();
            cpus |= stricmp(n, "ConsumableCpus") == 0;
            memory |= stricmp(n, "ConsumableMemory") == 0;
            vmemory |= stricmp(n, "ConsumableVirtualMemory") == 0;
            large_page |= stricmp(n, "ConsumableLargePageMemory") == 0;
        }
    }
};

// The text's requirement list into `out`, each entry as written (a name given twice is there
// twice); raises the refusal of a text or an entry that is not taken.
void parseRequirements(const string& value, const char* keyword, ResourceReqList& out) {
    // An empty text is a valid request: it yields an empty list, and modifyResources then replaces
    // the old requirements with nothing.
    if (value.empty()) return;
    int count = 0, result = 0;
    Vector<string> names;
    Vector<int64_t> amounts;
    Vector<int> name_marks, amount_marks;
    ParseConsumableResourceNameCount(value, 1, count, names, amounts, name_marks, amount_marks, result, 0);
    // The parser's own result is judged before the entries are read, since count and the mark
    // vectors describe the text only when the parse succeeded.
    if (result == CONSUMABLE_PARSE_MEMORY) refuse(1, 9, "%1$s: 2512-010 Unable to allocate memory.\n");
    if (result != CONSUMABLE_PARSE_OK)
        refuse(2, 216,
               "%1$s: 2512-355 The string \"%2$s\" associated with the \"%3$s\" keyword does not contain valid "
               "consumable resources information.\n",
               value.c_str(), keyword);
    for (int i = 0; i < count; ++i) {
        const char* name = names[i].c_str();
        if (name_marks[i] & CONSUMABLE_NAME_INVALID)
            refuse(2, 145,
                   "%1$s: The string \"%2$s\" is not a valid consumable resource name. Ignoring this resource.\n",
                   name);
        if (name_marks[i] & CONSUMABLE_NAME_REPEATED)
            dprintfx(D_ERROR | D_CATALOG, 2, 146,
                     "%1$s: The consumable resource \"%2$s\" is specified more than once. Accepting only the first "
                     "amount given.\n",
                     dprintf_command(), name);
        // The too-large mark is tested ahead of the invalid one. An entry that carries it is kept
        // with the amount the parser has put in place, and the message reports that amount; the
        // invalid mark raises a refusal only when the amount is not marked too large.
        if (amount_marks[i] & CONSUMABLE_AMOUNT_TOO_LARGE)
            dprintfx(D_ERROR | D_CATALOG, 2, 147,
                     "%1$s: The value associated with consumable resource \"%2$s\" is greater than INT64_MAX. It is "
                     "set to: %3$lld.\n",
                     dprintf_command(), name, static_cast<long long>(amounts[i]));
        else if (amount_marks[i] & CONSUMABLE_AMOUNT_INVALID)
            refuse(2, 175, "%1$s: The value associated with consumable resource \"%2$s\" is not valid.\n", name);
        // Entries appended before a later one is refused stay in the list, which is why
        // modifyResources clears it when it catches the error.
        out.append(new GnResourceReq(names[i], static_cast<uint64_t>(amounts[i]), 1));
    }
}

// Raises the refusal of the first new requirement that the cluster, the step's other statement
// or its class does not allow.
void checkRequirements(cmStep* step, int keyword, ResourceReqList& wanted) {
    static const char label[] = "void checkRequirements(cmStep*, int, ResourceReqList&)";
    GnCluster* cluster = GnConfig::this_cluster;
    UiLink<GnResourceReq>* c = nullptr;
    // The loop stops at the first requirement that fails, since refuse throws. Nothing on the step
    // has changed at this point, so a refusal at the third entry leaves the step as it was, even
    // though the first two were acceptable.
    for (GnResourceReq* r = wanted.getFirst(c); r; r = wanted.getNext(c)) {
        const string& name = r->name();
        // The class is fetched with a reference for each requirement, and that reference has to be
        // given back on the three ways out of the loop body: the normal end, the continue for a
        // step without nodes, and the rethrow.
        GnClass* cls = classOf(step, label);
        try {
            if (keyword == NODE_RESOURCES) {
                // A resource in the cluster's own list is a floating one, shared across machines,
                // so it cannot be asked for per node.
                if (cluster && cluster->resourceList().getResource(name, 0))
                    refuse(2, 214,
                           "%1$s: 2512-589 Syntax error: The floating resource \"%2$s\" cannot be specified using "
                           "the \"%3$s\" keyword.\n",
                           name.c_str(), "node_resources");
                Task* t = comparedTask(step);
                // The two statements exclude each other by resource name. A per-node request is
                // compared with the per-task requirements here, and the branch below makes the
                // opposite comparison for the keywords other than NODE_RESOURCES.
                if (t && t->resource_reqs.getResourceReq(name, 0)) refuseBothStatements(name);
            } else {
                Node* n = firstNode(step);
                // Without a node there is no per-node list to compare with. The class limit is
                // passed over too for this requirement, because the continue skips it.
                if (!n) {
                    if (cls) cls->rel_ref(label);
                    continue;
                }
                if (n->resource_reqs.getResourceReq(name, 0)) refuseBothStatements(name);
            }
            // Per-node and per-task amounts have separate class limits, so the keyword selects the
            // list. Both apply to the amount of one entry, not to a sum over the step's tasks or
            // nodes.
            if (cls && aboveLimit(keyword == NODE_RESOURCES ? cls->max_node_resources : cls->max_resources, name,
                                  r->amount())) {
                const StepVars* v = step->stepVars();
                refuse(2, 223,
                       "%1$s: 2512-596 The amount of the \"%2$s\" resource requested exceeds the maximum allowed for "
                       "the \"%3$s\" class.\n",
                       name.c_str(), v ? v->class_name.c_str() : "");
            }
        } catch (GnError*) {
            // refuse leaves by exception and would skip the normal release below, so the class
            // reference is given back here before the same error goes on to modifyResources.
            if (cls) cls->rel_ref(label);
            throw;
        }
        if (cls) cls->rel_ref(label);
    }
}

bool scaleAcrossConfigured(GnCluster* c) { return c && c->scale_across != 0; }

bool sameText(const string& a, const char* b) { return stricmp(a.c_str(), b) == 0; }

// A new SYSPRIO value of a step: the previous system priority moves on only when the value
// differs from the current one; the class-user order's key takes it in every case.
void setSysprio(cmStep* step, int prio) {
    // Setting the same value twice must not wipe out the earlier priority. With q_sysprio 10, a
    // new value of 20 leaves prev_q_sysprio at 10; a second request for 20 changes neither field,
    // where an unconditional copy would have made both 20.
    if (prio != step->q_sysprio) {
        step->prev_q_sysprio = step->q_sysprio;
        step->q_sysprio = prio;
    }
    step->sysprio = prio;
}

bool isDataStageClass(const string& name) { return strcmpx(name.c_str(), "data_stage") == 0; }

}  // namespace

// The dispatch thread is tapped at the end of refused requests as well as successful ones.
// do_command taps it earlier when work_flag is set, so a change to the queues does not have to
// wait for this object to be destroyed.
ModifyJobInboundTransaction::~ModifyJobInboundTransaction() {
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
    messages.clear();
    step_ids.clear();
    codes.clear();
}

// Judges a step by ownership first and state second, and returns 1 to take it or 0 to leave it.
// step_found is set ahead of both tests, so a step that exists but is refused still counts as
// found.
int ModifyJobInboundTransaction::check_step(cmStep* step) {
    step_found = 1;
    const Job* j = step->job();
    if (!check_permission(user_name, j ? j->owner() : string())) {
        dprintfx(D_ALWAYS, "User %s cannot change execution factor of step %s\n", user_name.c_str(), step->id().c_str());
        return 0;
    }
    switch (step->state_code) {
    case Step::COMPLETED:
    case Step::NOTRUN:
    case Step::REMOVED:
    case Step::REMOVE_PENDING:
    case Step::CANCELED: dprintfx(D_ALWAYS, "Step %s is completed or removed\n", step->id().c_str()); return 0;
    default: return 1;
    }
}

// The whole answer to a successful change is the integer 0 and an end of record. do_command calls
// this with the locks released, so a requester that is slow to read does not hold up the queues.
void ModifyJobInboundTransaction::writeSuccess() {
    GnStream& s = *stream;
    s.encode();
    int zero = 0;
    status = s.route(zero);
    if (status) status = s.endofrecord(TRUE);
}

// The leading -1 is what sets a refusal apart from the single 0 of writeSuccess. After it come the
// codes, the step ids and, for newer peers, the messages, in that order, closed by one end of
// record. The first write that fails ends the answer, since a peer could not make sense of what
// followed a gap.
void ModifyJobInboundTransaction::send_ack_vector() {
    GnStream& s = *stream;
    s.encode();
    int minus_one = -1;
    status = s.route(minus_one);
    if (status) status = s.endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "ModifyJob: Cannot send ack(-1) to gnmodify command.\n");
        return;
    }
    // One row for each array of the answer, in the order it goes on the stream. The list pointers
    // refer to this object's own members.
    struct Part {
        GN_Type type;
        GenericVector* list;
        const char* failure;
    };
    const Part parts[] = {
        {GN_INTEGER, &codes, "ModifyJob: Cannot send vector of acks to gnmodify command.\n"},
        {GN_STRING, &step_ids, "ModifyJob: Cannot send vector of stepids to gnmodify command.\n"},
        {GN_STRING, &messages, "ModifyJob: Cannot send vector of error messages to gnmodify command.\n"},
    };
    // A peer below version 150 is sent two arrays, so the messages have to stay last in the table:
    // the count simply cuts them off.
    const int count = s.remoteVersion() >= 150 ? 3 : 2;
    for (int i = 0; i < count; ++i) {
        // The array element is a wrapper made for one write. It is released before the status is
        // looked at, so a failed write does not leave it behind.
        Element* a = Element::allocate_array(parts[i].type, parts[i].list, 0);
        status = a->route(s);
        a->deallocate();
        if (!status) {
            dprintfx(D_ALWAYS, "%s", parts[i].failure);
            return;
        }
    }
    status = s.endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "ModifyJob: Cannot send end of record\n");
}

// Tests that depend on the step and the keyword but not on the new value. The result is 0 to go on
// or the code of the first test that fails, so the order decides which reason the requester sees:
// someone who is not the owner and names an idle-only keyword for a running step gets -14, not
// -12. The caller holds the step's write lock, which keeps the state from changing between these
// tests and the change itself.
int ModifyJobInboundTransaction::commonChecks(cmStep* step, int k, string& text) {
    const char* id = step->id().c_str();
    const char* name = GnModifyParms::keywordName(k);
    // Data-staging steps and other steps have separate resource keywords: RESOURCES is refused for
    // the former and DSTG_RESOURCES for the latter. These two refusals also fill text, so the
    // requester gets a message with the code.
    const bool staging = hasVar(step, StepVars::DSTG_INBOUND | StepVars::DSTG_OUTBOUND);
    if (staging && k == RESOURCES) {
        dprintfToBuf(text, D_ALWAYS | D_CATALOG, 38, 45,
                     "%1$s: 2512-213 Cannot modify the %2$s keyword for data stage step %3$s.\n", dprintf_command(),
                     "resources", id);
        return -28;
    }
    if (!staging && k == DSTG_RESOURCES) {
        dprintfToBuf(text, D_ALWAYS | D_CATALOG, 38, 46,
                     "%1$s: 2513-214 Cannot modify the \"dstg_resources\" keyword for step %2$s.\n", dprintf_command(),
                     id);
        return -28;
    }
    const bool scale_across = hasVar(step, StepVars::SCALE_ACROSS);
    // A scale-across step that is currently a top dog is refused for every keyword that gets this
    // far, and before permission is looked at, so an administrator gets -32 too.
    if (scale_across && step->top_dog) {
        dprintfx(D_ALWAYS, "Can not modify scale-across top dog %s.\n", id);
        return -32;
    }
    const Job* j = step->job();
    const int permission = check_permission(user_name, j ? j->owner() : string());
    // The level needed depends on the keyword. An owner without administrator rights may change
    // the account of his step but gets -13 for SYSPRIO; a user who is neither owner nor
    // administrator gets -14 for the account.
    if (needsAdministrator(k) ? permission != 2 : permission == 0) {
        if (needsAdministrator(k))
            dprintfx(kDetail, "User %s is not a GN administrator.\n", user_name.c_str());
        else
            dprintfx(kDetail, "User %s is not the step owner.\n", user_name.c_str());
        dprintfx(D_ALWAYS, "User %s cannot change %s of step %s\n", user_name.c_str(), name, id);
        return needsAdministrator(k) ? -13 : -14;
    }
    dprintfx(kDetail, "%s: Passed permission check.\n", "ModifyJobInboundTransaction::do_command");
    if (terminating(step->state_code)) {
        dprintfx(kDetail, "Step %s is in a terminating state.\n", id);
        return -20;
    }
    // Three groups of keywords meet here. Extending the wall clock makes sense for a step that is
    // running; PREEMPTABLE and SYSPRIO may be changed without this test; the remaining keywords
    // describe what the step asks for and are accepted only while it is idle-like.
    if (k == WCLIMIT_ADD_MIN) {
        if (!step->isRunningLike()) {
            dprintfx(kDetail, "Step %s is not in a running-like state.\n", id);
            return -16;
        }
    } else if (k != PREEMPTABLE && k != SYSPRIO && !step->isIdleLike()) {
        dprintfx(kDetail, "Step %s is not in an idle-like state.\n", id);
        return -12;
    }
    if (scale_across && refusedForScaleAcross(k)) {
        dprintfx(D_ALWAYS, "This attribute can not be modified for scale across step %s\n", id);
        return -31;
    }
    if (GnModifyParms::isTorusKeyword(k) && step->job_type != Step::TORUS_JOB) {
        dprintfx(D_ALWAYS, "Meshara job attributes can not be modified for non meshara step %s\n", id);
        return -23;
    }
    dprintfx(kDetail, "%s: Passed step state check.\n", "ModifyJobInboundTransaction::do_command");
    const StepVars* v = step->stepVars();
    // A named partition already settles connection, rotation and requirements, so these three
    // cannot be changed beside it. The other torus keywords go on to modifyTorus, including
    // MH_PARTITION itself, which may replace the name.
    if ((k == MH_CONNECTION || k == MH_ROTATE || k == MH_REQUIREMENTS) && v && !v->mh_partition.get().empty()) {
        dprintfx(D_ALWAYS,
                 "Meshara job attributes MH_CONNECTION, MH_ROTATE, or MH_REQUIREMENTS can not be modified for step %s "
                 "because MH_PARTITION is set.\n",
                 id);
        return -27;
    }
    return 0;
}

// Sets the CPU or memory amount on the step's tasks in two passes: the first looks for the same
// resource in the nodes' own requirements and refuses with -28, the second makes the change.
// Merging the passes could leave the first node changed and a later one refused.
int ModifyJobInboundTransaction::modifyConsumable(cmStep* step, GnModifyParms* record, string& text) {
    const int k = record->keyword();
    long long amount = 0;
    // Memory is carried as a 64-bit value and CPUs as a 32-bit one. do_command has compared the
    // type of the element with the keyword beforehand, so the matching reader is used.
    if (k == CONSUMABLE_MEMORY) {
        int64_t v = 0;
        record->int64Value(v);
        amount = v;
        dprintfx(kDetail | D_STEP, "Modify ConsumableMemory to be %lld\n", amount);
    } else {
        int32_t v = 0;
        record->intValue(v);
        amount = v;
        dprintfx(kDetail | D_STEP, "Modify ConsumableCpus to be %lld\n", amount);
    }
    const string name = k == CONSUMABLE_MEMORY ? "ConsumableMemory" : "ConsumableCpus";
    // Every node is looked at before any task changes: a refusal leaves the step as it was.
    UiLink<Node>* c = nullptr;
    for (Node* n = step->nodes().next(c); n; n = step->nodes().next(c)) {
        GnResourceReq* r = n->resource_reqs.getResourceReq(name, 0);
        if (r) {
            dprintfToBuf(text, D_ALWAYS | D_CATALOG, 2, 215,
                         "%1$s: 2512-590 Syntax error: The consumable resource \"%2$s\" is specified by both the "
                         "\"resources\" and \"node_resources\" statements.\n",
                         dprintf_command(), r->name().c_str());
            dprintfx(D_ALWAYS, "%s", text.c_str());
            return -28;
        }
    }
    const bool parallel = step->job_type == Step::PARALLEL;
    c = nullptr;
    for (Node* n = step->nodes().next(c); n; n = step->nodes().next(c)) {
        UiLink<Task>* tc = nullptr;
        for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc)) {
            // An existing entry takes the new amount, whichever task holds it. A missing entry is
            // added except on the master task of a parallel step: setting ConsumableCpus to 4
            // gives 4 to the other tasks and leaves a master that had no such entry without one.
            GnResourceReq* r = t->resource_reqs.getResourceReq(name, 0);
            if (r) {
                r->amount(static_cast<uint64_t>(amount));
            } else if (!(parallel && t->type == Task::PARALLEL_MASTER)) {
                t->addResourceReq(name, static_cast<uint64_t>(amount));
            }
        }
    }
    step->recreate_step_vector = 1;
    sendSuccess();
    return 0;
}

// Moves the hard limit in force and the limit first requested by the same number of seconds, and
// shifts the expected end with them. Returns 1 when the limits were changed and 0 when there is
// nothing to extend; 0 is not a refusal, but tells extendWallClock not to set the hard-extended
// flag.
int ModifyJobInboundTransaction::extend_hard_wall_clock_limit(cmStep* step, long long seconds, int external) {
    static const char fn[] = "ModifyJobInboundTransaction::extend_hard_wall_clock_limit";
    StepVars* v = step->stepVars();
    const char* id = step->id().c_str();
    if (!v) return 0;
    const long long current = v->wall_clock_limit().hard();
    const long long original = v->requested_wall_clock_limit().hard();
    // A limit of -1 means that none was specified. It has to be caught before the arithmetic,
    // which would otherwise turn the marker into a real limit: -1 plus 600 seconds would read as
    // 599.
    if (current == -1) {
        dprintfx(kDetail, "Hard Wall Clock Limit is not specified for step %s.\n", id);
        return 0;
    }
    if (current >= kUnlimited || original >= kUnlimited) {
        dprintfx(kDetail, "Hard Wall Clock Limit is unlimited for step %s.\n", id);
        return 0;
    }
    // The step comes off the queue before its end time changes and goes back afterwards, so it is
    // filed under the new time. It is put back only if it was there: a step that was not being
    // timed must not start to be timed because of an extension. With an external scheduler the
    // queue is left alone.
    bool requeue = false;
    if (!external) {
        requeue = cmShared::thecm->wallClockHardQueue().dequeue(step) != 0;
        if (requeue)
            dprintfx(kDetail, "%s: removed Step %s from wallclockhardqueue\n", fn, id);
        else
            dprintfx(kDetail, "Step %s is not in Hard Wall Clock Limit queue.\n", id);
    }
    const long long new_current = GnLimit::extended(current, seconds);
    const long long new_original = GnLimit::extended(original, seconds);
    v->wall_clock_limit().hard(new_current);
    v->requested_wall_clock_limit().hard(new_original);
    dprintfx(kDetail, "Current Hard Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", current, new_current);
    dprintfx(kDetail, "Original Hard Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", original, new_original);
    // The end time is shifted by the extension itself, not worked out again from the new limit, so
    // the start time does not enter here. Ten minutes move it by 600 seconds.
    step->adj_expected_end_time(endTimeShift(seconds));
    if (requeue) {
        cmShared::thecm->wallClockHardQueue().enqueue(step);
        dprintfx(kDetail, "%s: added Step %s with end_time of %d to wallclockhardqueue\n", fn, id,
                 step->expected_end_time);
    }
    return 1;
}

// Works like the hard-limit method, with its own queue and its own end time. The two are
// independent: a step with a hard limit and no soft one returns 1 there and 0 here.
int ModifyJobInboundTransaction::extend_soft_wall_clock_limit(cmStep* step, long long seconds, int external) {
    static const char fn[] = "ModifyJobInboundTransaction::extend_soft_wall_clock_limit";
    StepVars* v = step->stepVars();
    const char* id = step->id().c_str();
    // Once the soft limit has been reached there is nothing left to postpone, so the step is
    // passed over. The hard limit can still be extended in the same request.
    if (step->soft_limit_reached) {
        dprintfx(kDetail, "Soft Wall Clock Limit is already expired for step %s.\n", id);
        return 0;
    }
    if (!v) return 0;
    const long long current = v->wall_clock_limit().soft();
    const long long original = v->requested_wall_clock_limit().soft();
    if (current == -1) {
        dprintfx(kDetail, "Soft Wall Clock Limit is not specified for step %s.\n", id);
        return 0;
    }
    if (current >= kUnlimited || original >= kUnlimited) {
        dprintfx(kDetail, "Soft Wall Clock Limit is unlimited for step %s.\n", id);
        return 0;
    }
    // As for the hard limit, the step leaves the queue before its soft end time moves and returns
    // only if it had been queued.
    bool requeue = false;
    if (!external) {
        requeue = cmShared::thecm->wallClockSoftQueue().dequeue(step) != 0;
        if (requeue)
            dprintfx(kDetail, "%s: removed Step %s from wallclocksoftqueue\n", fn, id);
        else
            dprintfx(kDetail, "Step %s is not in Soft Wall Clock Limit queue.\n", id);
    }
    const long long new_current = GnLimit::extended(current, seconds);
    const long long new_original = GnLimit::extended(original, seconds);
    v->wall_clock_limit().soft(new_current);
    v->requested_wall_clock_limit().soft(new_original);
    dprintfx(kDetail, "Current Soft Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", current, new_current);
    dprintfx(kDetail, "Original Soft Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", original, new_original);
    step->adj_soft_limit_end_time(endTimeShift(seconds));
    if (requeue) {
        cmShared::thecm->wallClockSoftQueue().enqueue(step);
        dprintfx(kDetail, "%s: added Step %s with end_time of %d to wallclocksoftqueue\n", fn, id,
                 step->soft_limit_end_time);
    }
    return 1;
}

// Takes the extension in minutes, tests it against reservations, then tries both limits. A step
// with neither limit to extend is still answered with success, but forward becomes false, as its
// job-queue daemon has nothing to learn.
int ModifyJobInboundTransaction::extendWallClock(cmStep* step, GnModifyParms* record, bool& forward, string&) {
    int32_t minutes = 0;
    record->intValue(minutes);
    dprintfx(kDetail, "Increase Wall Clock Limits by %lld minutes\n", static_cast<long long>(minutes));
    // The product is formed in 64 bits because minutes that fit in 32 bits may not do so as
    // seconds: 40,000,000 minutes are 2,400,000,000 seconds, above 2147483647.
    const long long seconds = static_cast<long long>(minutes) * 60;
    // The overlap test adds a 32-bit number of seconds; a longer extension reaches as far.
    const int added = static_cast<int>(std::clamp<long long>(seconds, INT32_MIN, INT32_MAX));
    // The overlap is tested before either limit is touched, so a refusal with -19 leaves the
    // limits, the queues and the record's flags as they were.
    if (step->overlapWithReservation(added)) {
        dprintfx(D_ALWAYS,
                 "RES: ModifyJobInboundTransaction::do_command: Request denied: step %s would overlap with a "
                 "reservation if its wall clock limit is extended.\n",
                 step->id().c_str());
        return -19;
    }
    cmShared* c = cmShared::thecm;
    const int external = c && c->scheduler && c->scheduler->kind == 2 ? 1 : 0;
    // These flag bits go into the record and not into the answer: forwardChange copies
    // modify_type, so the job-queue daemon learns which limits moved and whether an external
    // scheduler is in charge.
    if (external) record->modify_type |= GnModifyParms::MODIFY_EXTERNAL_SCHEDULER;
    const int hard = extend_hard_wall_clock_limit(step, seconds, external);
    if (hard) record->modify_type |= GnModifyParms::MODIFY_HARD_EXTENDED;
    const int soft = extend_soft_wall_clock_limit(step, seconds, external);
    if (soft) record->modify_type |= GnModifyParms::MODIFY_SOFT_EXTENDED;
    sendSuccess();
    forward = hard || soft;
    return 0;
}

int ModifyJobInboundTransaction::checkConsumableResourceReq(int, int, int, int, int, int, int, int) { return 0; }

// Replaces the step's whole requirement list for one statement; entries missing from the new text
// are dropped, not kept. Parsing and checking work on the local list wanted, and the step is
// changed only after both succeed.
int ModifyJobInboundTransaction::modifyResources(cmStep* step, GnModifyParms* record, string& text) {
    static const char fn[] = "int ModifyJobInboundTransaction::modifyResources(cmStep*, GnModifyParms*, string&)";
    const int k = record->keyword();
    const char* name = GnModifyParms::keywordName(k);
    string value;
    record->textValue(value);
    dprintfx(kDetail | D_STEP, "Modify %s to be \"%s\".\n", name, value.c_str());
    ResourceReqList wanted;
    try {
        parseRequirements(value, name, wanted);
        checkRequirements(step, k, wanted);
    } catch (GnError* e) {
        // explain fills the message that do_command logs and sends along with -28. The caught
        // error belongs to this method and is deleted once its text has been taken.
        e->explain(text);
        delete e;
        wanted.clearList();
        return -28;
    }

    GnCluster* cluster = GnConfig::this_cluster;
    if (cluster && cluster->enforce_resource_submission) {
        EnforcedNames has;
        if (wanted.count() > 0) {
            has.add(wanted);
        } else if (k == NODE_RESOURCES) {
            if (Task* t = comparedTask(step)) has.add(t->resource_reqs);
        } else if (Node* n = firstNode(step)) {
            has.add(n->resource_reqs);
        }
        checkConsumableResourceReq(cluster->enforce_cpus, cluster->enforce_memory, cluster->enforce_vmemory,
                                   cluster->enforce_large_page, has.cpus, has.memory, has.vmemory, has.large_page);
    }

    // The second argument selects which requirements are replaced: the per-node ones for
    // NODE_RESOURCES, the per-task ones for the other two keywords.
    step->replaceResourceRequirements(wanted, k == NODE_RESOURCES);
    step->recreate_step_vector = 1;

    if (step->flags & Step::MODIFY_HOLD) {
        // The step waited for the resources it lacked: it is queued again, admitted when nothing
        // else holds it, and its job-queue daemon learns the mark is gone before the change.
        cmShared* cm = cmShared::thecm;
        // The step is taken out of the queues before its flags change and put back by enqueue_step
        // after they have settled, so it is not in a queue while the marks that decide its place
        // are being changed.
        cm->dequeue_step(step);
        step->flags &= ~static_cast<uint32_t>(Step::MODIFY_HOLD);
        // Losing this mark does not free a step that is held for another reason. With a user hold
        // still set, the step goes back to the queues but is not admitted through add_to_user.
        if (!(step->flags & cmStep::HOLDS) && step->state_code == Step::IDLE) {
            leave_not_queued_queues(step);
            step->flags &= ~cmStep::LIMIT_HOLDS;
            cm->add_to_user(step);
        }
        cm->enqueue_step(step);
        if (step->schedd_machine) step->schedd_machine->queueToSchedd(new JobFlagsCommand(step));
        // Read by do_command after the answer has gone out: it makes it tap the dispatch thread,
        // so the released step is considered without delay.
        cm->work_flag = 1;
        dprintfx(kDetail, "%s: the resource-submission hold of step %s is released.\n", fn, step->id().c_str());
    }
    sendSuccess();
    wanted.clearList();
    return 0;
}

// Switches a step to or from scale-across scheduling. The tests come first and raise their
// refusals as errors, which are all answered with -30; the option, the flag and the derived data
// change only after the last test. The value is compared without regard to case, so "NONE" and
// "none" are the same.
int ModifyJobInboundTransaction::modifyClusterOption(cmStep* step, GnModifyParms* record, bool& forward, string& text) {
    static const char fn[] =
        "int ModifyJobInboundTransaction::modifyClusterOption(cmStep*, GnModifyParms*, bool&, string&)";
    string value;
    record->textValue(value);
    dprintfx(kDetail, "Modify CLUSTER_OPTION to be %s\n", value.c_str());
    StepVars* v = step->stepVars();
    if (!v) {
        text = string(dprintf_command()) + ": Step " + step->id() + " has no step variables.\n";
        return -30;
    }
    // The option already in force is answered with success and no change. forward is cleared so
    // that the job-queue daemon is not sent an order that alters nothing, and the later tests,
    // which might refuse, are not run.
    if (stricmp(value.c_str(), v->cluster_option.c_str()) == 0) {
        dprintfx(kDetail, "Do nothing, because the specified cluster option is the same with current setting.\n");
        sendSuccess();
        forward = false;
        return 0;
    }
    GnCluster* cluster = GnConfig::this_cluster;
    // The cluster record is held by reference from here on and has to be released both in the
    // catch block and at the normal end. It may be null, when no multicluster record is
    // configured, and main_cluster is then false.
    GnMCluster* own = cluster ? cluster->getMCluster() : nullptr;
    const bool main_cluster = own && own->flagIsSet(GnMCluster::MAIN);
    Job* job = step->job();
    try {
        if (sameText(value, "scale_across")) {
            if (!scaleAcrossConfigured(cluster))
                refuse(2, 230, "%1$s: 2512-098 The current configuration does not support scale-across scheduling.\n");
            if (!parse_get_class_allow_scale_across(v->class_name.c_str(), cluster))
                refuse(2, 229, "%1$s: 2512-097 Class %2$s does not allow jobs that require scale-across scheduling.\n",
                       v->class_name.c_str());
            if (step->job_type == Step::TORUS_JOB)
                refuse(2, 225,
                       "%1$s: 2512-091 Scale-across scheduling is not supported on jobs that require Meshara "
                       "resources.\n");
            // The refusals that differ only in the offending keyword share this text. The call
            // does not return, so the tests below are tried in turn and the first one that fails
            // names the keyword in the answer.
            auto unsupported = [](const char* keyword) {
                refuse(2, 226,
                       "%1$s: 2512-092 Scale-across scheduling is not supported on jobs when \"%2$s\" is "
                       "specified.\n",
                       keyword);
            };
            if (step->task_geometry_count >= 1) unsupported("task_geometry");
            if (v->isSet(StepVars::RESTART_SAME_NODES)) unsupported("restart_on_same_nodes=yes");
            if (step->host_list.size() >= 1) unsupported("hostfile");
            UiLink<AdapterReq>* ac = nullptr;
            if (AdapterReq* a = step->adapterReqs().next(ac);
                a && (a->mode == 1 || sameText(a->name, "sn_all") || sameText(a->name, "sn_single")))
                refuse(2, 228,
                       "%1$s: 2512-094 Scale-across scheduling is not supported on the mode or type specified in "
                       "the network statement.\n");
            if (v->ckpt_setting == StepVars::CKPT_CHECKPOINTS) unsupported("checkpoint=yes");
            if (v->isSet(StepVars::RESTART_FROM_CKPT)) unsupported("restart_from_ckpt=yes");
            if (job && job->cluster_input_files.size() >= 1) unsupported("cluster_input_file");
            if (job && job->cluster_output_files.size() >= 1) unsupported("cluster_output_file");
            if (hasVar(step, StepVars::DSTG_INBOUND | StepVars::DSTG_OUTBOUND))
                refuse(2, 231, "%1$s: 2512-106 Data staging keywords cannot be used in scale-across jobs.\n");
            // Scale-across applies to a job with one step. A job with two or more steps is refused
            // even if just one of them were to be changed.
            if (job && job->stepCount() >= 2)
                refuse(2, 227, "%1$s: 2512-093 Scale-across scheduling is not supported on multistep jobs.\n");
        } else if (sameText(value, "none")) {
            // Going back to "none" matters only for a step that is scale-across now. It is refused
            // when this is the main cluster, or when the job's first step is a local copy of a
            // step scheduled by the main cluster, because the decision then does not belong here.
            if (hasVar(step, StepVars::SCALE_ACROSS)) {
                UiLink<JobStep>* jc = nullptr;
                JobStep* first = job ? job->steps().getFirstJobStep(jc) : nullptr;
                const StepVars* fv = first ? first->stepVars() : nullptr;
                if (main_cluster || (fv && fv->isSet(StepVars::SCALE_ACROSS_LOCAL_COPY)))
                    refuse(38, 41,
                           "%1$s: 2512-988 The cluster_option cannot be modified for a scale-across job step when the "
                           "scheduling cluster for the job step is the main cluster.\n");
            }
        } else {
            refuse(2, 202, "%1$s: 2512-577 %2$s is not a valid value for the keyword %3$s.\n", value.c_str(),
                   "CLUSTER_OPTION");
        }
    } catch (GnError* e) {
        if (own) own->rel_ref(fn);
        dprintfx(D_ALWAYS, "Cannot change %s of step %s \n", "CLUSTER_OPTION", step->id().c_str());
        e->explain(text);
        delete e;
        return -30;
    }

    // The option text and the SCALE_ACROSS bit are set together. The other methods look at the
    // bit, so changing only the text would leave the step treated as before.
    // initializeScaleAcrossStepData follows the bit and must not be called ahead of it.
    v->cluster_option = value;
    if (sameText(value, "scale_across"))
        v->flags |= StepVars::SCALE_ACROSS;
    else
        v->flags &= ~static_cast<uint32_t>(StepVars::SCALE_ACROSS);
    step->initializeScaleAcrossStepData();
    // A job submitted as an ordinary one may have no cluster information, which scale-across work
    // on the main cluster needs. It is created here once; a job that already has it keeps what it
    // has.
    if (job && !job->clusterInfo() && v->isSet(StepVars::SCALE_ACROSS) && scaleAcrossConfigured(cluster)) {
        GnMCluster* again = cluster->getMCluster();
        const bool on_main = again && again->flagIsSet(GnMCluster::MAIN);
        if (again) again->rel_ref(fn);
        if (on_main && own) {
            dprintfx(kDetail,
                     "SA: Job %s does not have cluster info, it is modified to be a scale-across job on the main "
                     "cluster, create a ClusterInfo object for it.\n",
                     job->id().c_str());
            auto* info = new ClusterInfo;
            // This reference keeps the object alive while it is filled in and handed to the job,
            // and is released afterwards.
            info->get_ref(fn);
            info->submitting_user = job->owner();
            // The job was submitted here and will be scheduled from here, so both cluster names
            // are this cluster's own and the outbound job-queue host is the job's own.
            info->submitting_cluster = own->name();
            info->scheduling_cluster = own->name();
            info->local_outbound_schedd = job->scheddHost;
            info->outbound_schedds.insert(job->scheddHost);
            job->clusterInfo(info);
            info->rel_ref(fn);
        }
    }
    if (own) own->rel_ref(fn);
    sendSuccess();
    return 0;
}

// Moves the step to another class: test the change, take the step out of the queues of the old
// class, change the class and what follows from it, and queue it again. The order matters, because
// the queues and counters are found through the step's current class records; changing those first
// would leave entries and counts behind in the old class.
int ModifyJobInboundTransaction::modifyClass(cmStep* step, GnModifyParms* record, string& rejected) {
    static const char fn[] = "int ModifyJobInboundTransaction::modifyClass(cmStep*, GnModifyParms*, string&)";
    cmShared* c = cmShared::thecm;
    StepVars* v = step->stepVars();
    if (!v) return -1;
    string wanted;
    record->textValue(wanted);
    const Job* j = step->job();
    const string user = j ? j->owner() : string();
    const string group = v->group_name;
    const string current = v->class_name;
    dprintfx(kDetail, "Modify JOB_CLASS to be %s\n", wanted.c_str());
    // Data staging has a class of its own. A step may move neither into it nor out of it, so both
    // names are tested.
    if (isDataStageClass(current) || isDataStageClass(wanted)) {
        dprintfx(D_ALWAYS, "Class \"%s\" cannot be changed to \"%s\"\n", current.c_str(), wanted.c_str());
        return -33;
    }
    // Both admission tests run; when both refuse, the owner's refusal is the answer.
    int code = 0;
    // rejected carries the group or the user that the class does not admit, and do_command sends
    // it in place of the step id. If both tests fail, the second overwrites the first: the answer
    // is -17 with the user, not -18 with the group.
    if (!parse_group_in_class(group.c_str(), wanted.c_str(), GnConfig::this_cluster)) {
        dprintfx(D_ALWAYS, "Class \"%s\" is not valid for group \"%s\".\n", wanted.c_str(), group.c_str());
        code = -18;
        rejected = group;
    }
    if (!parse_user_in_class(user.c_str(), wanted.c_str(), GnConfig::this_cluster)) {
        dprintfx(D_ALWAYS, "Class \"%s\" is not valid for user \"%s\".\n", wanted.c_str(), user.c_str());
        code = -17;
        rejected = user;
    }
    if (code != 0) return code;

    dprintfx(kDetail, "queues before changing class name:\n");
    c->show_queues(step);
    c->dequeue_step(step);
    leave_class_queues(step);
    // Kept because step->uclass is about to point to the record of the new class, while the old
    // record is still needed to give back the slot here and to test its limit at the end.
    AuxClassRec* former = step->uclass;
    if (step->cm_flags & cmStep::QUEUED) {
        // The step's queued slot belongs to the class it leaves: given back there, it is
        // judged by the new class's limits on its admission and counted there.
        step->cm_flags &= ~cmStep::QUEUED;
        step->user_rec->stepsQueuedBy(-1);
        step->group_rec->stepsQueuedBy(-1);
        former->decrementStepsQueued();
    }
    v->class_name = wanted;

    BTreeManager<ClassRec, char>& classes = c->classpath;
    gn_lock_write(classes.lock, fn, "classpath");
    step->class_rec = classes.do_get(const_cast<char*>(wanted.c_str()));
    gn_lock_release(classes.lock, fn, "classpath");
    // Both lookups use the class record found just above, so they have to follow it. From here on
    // the step is counted in the new class for its user and its group.
    step->uclass = step->user_rec->get_uclass(step->class_rec);
    step->gclass = step->group_rec->get_gclass(step->class_rec);

    const string missing = string(fn) + ": Unable to find class stanza.\n";
    GnConfig* stanza = record_stanza(wanted.c_str(), GN_STANZA_CLASS, missing.c_str());
    auto* cls = dynamic_cast<GnClass*>(stanza);
    if (cls && cls->striping_with_minimum_networks == 1)
        step->flags |= Step::STRIPE_MIN_NETWORKS;
    else
        step->flags &= ~static_cast<uint32_t>(Step::STRIPE_MIN_NETWORKS);
    // Without a class stanza the class contributes priority 0 and no striping flag, so nothing of
    // the old class lingers on the step.
    step->classSysprio = cls ? cls->priority : 0;
    stanza->rel_ref(fn);

    // The priority is worked out again when the new class's records and classSysprio are in place,
    // and before the step is queued, since its place depends on it.
    setSysprio(step, step->calculate_sysprio());
    c->add_to_user(step);
    c->enqueue_step(step);
    // The slot given back above may have brought the old class below its limit for this user. If
    // the limit had been hit and the test now passes, steps that were kept waiting there get their
    // chance.
    if (former->limit_hit && former->test_maxqueued(1)) former->check_maxqueued();

    dprintfx(kDetail, "queues after changing class name:\n");
    c->show_queues(step);
    c->work_flag = 1;
    step->recreate_step_vector = 1;
    sendSuccess();
    return 0;
}

// Changes the account text and nothing else. The step's place in the queues does not depend on it
// here, so no queue is touched and work_flag is not set.
int ModifyJobInboundTransaction::modifyAccount(cmStep* step, GnModifyParms* record) {
    string account;
    record->textValue(account);
    dprintfx(kDetail, "Modify ACCOUNT_NO to be %s\n", account.c_str());
    if (StepVars* v = step->stepVars()) v->account = account;
    sendSuccess();
    return 0;
}

// Making a step preemptable depends on what kind of step it is; making it nonpreemptable depends
// on reservations. A step that is nonpreemptable already is answered with success without the
// reservation test.
int ModifyJobInboundTransaction::modifyPreemptable(cmStep* step, GnModifyParms* record) {
    int32_t value = 0;
    record->intValue(value);
    const char* id = step->id().c_str();
    if (value == 1) {
        const StepVars* v = step->stepVars();
        if (hasVar(step, StepVars::DSTG_INBOUND | StepVars::DSTG_OUTBOUND)) {
            dprintfx(D_ALWAYS, "Step %s cannot be made preemptable because it is data stage step\n", id);
            return -34;
        }
        // A step without step variables is refused like a checkpointable one: there is nothing to
        // show that it cannot be checkpointed.
        if (!v || v->ckpt_setting != StepVars::CKPT_NOT_CHECKPOINTABLE) {
            dprintfx(D_ALWAYS, "Step %s cannot be made preemptable because it is checkpointable step\n", id);
            return -34;
        }
        step->preemptable = 1;
    } else if (value == 0 && step->preemptable == 1) {
        // A nonpreemptable step could not be cleared out of a reservation's way.
        if (step->overlapWithReservation(0)) {
            dprintfx(D_ALWAYS, "Step %s can not be made non preemptable because overlaps with an existing reservation\n",
                     id);
            return -21;
        }
        step->preemptable = 0;
    }
    sendSuccess();
    return 0;
}

// Sets one torus attribute through the step variables, whose request methods judge the value and
// report whether they took it. A value that is not taken gives the code of its keyword;
// MH_CONNECTION and MH_PARTITION_TYPE share -25, so the code alone does not tell the two apart.
int ModifyJobInboundTransaction::modifyTorus(cmStep* step, GnModifyParms* record, string& text) {
    static const char fn[] = "virtual void ModifyJobInboundTransaction::do_command()";
    StepVars* v = step->stepVars();
    if (!v) {
        text = string(dprintf_command()) + ": Step " + step->id() + " has no step variables.\n";
        return -1;
    }
    const char* id = step->id().c_str();
    // do_command has checked that the value is of the kind the keyword reads.
    int32_t number = 0;
    string value;
    // number serves the integer keywords and value the text ones; a case looks at just the one
    // that belongs to its keyword.
    record->intValue(number);
    record->textValue(value);
    switch (record->keyword()) {
    case MH_SIZE:
        if (!v->requestTorusSize(number)) {
            dprintfx(D_ALWAYS,
                     "%s: %d is not a valid value for MH_SIZE.  MH_SIZE value must be be greater than zero.  Step %s "
                     "MH_SIZE will not be changed. \n",
                     fn, number, id);
            return -24;
        }
        dprintfx(D_SCHED, "Modify MH_SIZE to be %d\n", number);
        break;
    case MH_SHAPE:
        dprintfx(D_SCHED, "Modify MH_SHAPE to be %s\n", value.c_str());
        if (!v->requestTorusShape(value.c_str())) {
            dprintfx(D_ALWAYS,
                     "%s: %s is not valid for MH_SHAPE.  SHAPE must be specified as XxYxZ where X, Y and Z are "
                     "integers greater than zero.  Step will not be changed. \n",
                     fn, value.c_str());
            return -22;
        }
        break;
    case MH_CONNECTION:
        if (!v->requestTorusConnection(number)) {
            dprintfx(D_ALWAYS,
                     "%s: %d is not a valid value for MH_CONNECTION.  Valid values are %d (TORUS), %d (MESH) and %d "
                     "(PREFER_TORUS).  Step %s MH_CONNECTION will not be changed. \n",
                     fn, number, StepVars::MH_TORUS, StepVars::MH_MESH, StepVars::MH_PREFER_TORUS, id);
            return -25;
        }
        dprintfx(kDetail, "Modify MH_CONNECTION to be %d\n", number);
        break;
    case MH_PARTITION:
        if (!v->requestTorusPartition(value)) {
            dprintfx(D_ALWAYS,
                     "%s: Requested Meshara partition name cannot be set to an empty string.  Step %s MH_PARTITION "
                     "will not be changed. \n",
                     fn, id);
            return -26;
        }
        dprintfx(kDetail, "Modify MH_PARTITION to be %s\n", value.c_str());
        break;
    case MH_ROTATE:
        dprintfx(kDetail, "Modify MH_ROTATE to be %s\n", number != 0 ? "True" : "False");
        v->allowTorusRotation(number);
        break;
    case MH_REQUIREMENTS:
        // This refusal, and the one for the user list, have neither code nor text. do_command then
        // lists the step id alone, so the codes array of the answer is empty.
        if (!v->requestTorusRequirements(value)) return kRefusedWithoutCode;
        dprintfx(kDetail, "Modify MH_REQUIREMENTS to be %s\n", value.c_str());
        break;
    case MH_PARTITION_TYPE:
        if (!v->requestTorusPartitionType(number)) {
            dprintfx(D_ALWAYS,
                     "%s: %d is not a valid value for MH_PARTITION_TYPE.  Valid values are %d (HPC), %d (HTC_SMP) ,%d "
                     "(HTC_DUAL), %d (HTC_VN) and %d (HTC_LINUX_SMP).  Step %s MH_PARTITION_TYPE will not be "
                     "changed. \n",
                     fn, number, 0, 1, 2, 3, 4, id);
            return -25;
        }
        dprintfx(kDetail, "Modify MH_PARTITION_TYPE to be %d\n", number);
        break;
    case MH_USER_LIST:
        if (!v->requestTorusUsers(value)) return kRefusedWithoutCode;
        dprintfx(kDetail, "Modify MH_USER_LIST to be %s\n", value.c_str());
        break;
    default: return -1;
    }
    sendSuccess();
    return 0;
}

// Gives the step a fixed priority. As the priority decides the step's place, the step leaves the
// queues first and returns with the new value. Unlike a class change, the class stays the same, so
// the queued slot and its counters are not touched.
int ModifyJobInboundTransaction::modifySysprio(cmStep* step, GnModifyParms* record) {
    int32_t value = 0;
    record->intValue(value);
    dprintfx(kDetail, "Modify SYSPRIO to be a fixed value %d\n", value);
    cmShared* c = cmShared::thecm;
    c->dequeue_step(step);
    leave_class_queues(step);
    setSysprio(step, value);
    // The value is kept apart from the current priority and marked by a flag, so the step carries
    // a record that an administrator fixed it.
    step->fixed_prio = value;
    step->flags |= Step::FIXED_PRIORITY;
    c->add_to_user(step);
    c->enqueue_step(step);
    c->work_flag = 1;
    step->recreate_step_vector = 1;
    sendSuccess();
    return 0;
}

// Tells the step's job-queue daemon of a change already made and answered. A failure here can
// therefore no longer turn into a refusal. A step with no job-queue machine has nobody to be told.
void ModifyJobInboundTransaction::forwardChange(cmStep* step, GnModifyParms* record) {
    static const char fn[] = "void ModifyJobInboundTransaction::forwardChange(cmStep*, GnModifyParms*)";
    cmMachine* m = step->schedd_machine;
    if (!m) return;
    GnCluster* cluster = GnConfig::this_cluster;
    // On a local cluster, a copy of a scale-across step is not described by a single keyword
    // change: the whole job is sent as a map. The job's reference covers the time from building
    // the map to queueing it.
    if (cluster && cluster->isScaleAcrossLocal() && hasVar(step, StepVars::SCALE_ACROSS_LOCAL_COPY)) {
        auto* job = dynamic_cast<cmJob*>(step->job());
        if (!job) return;
        job->get_ref(fn);
        datum* map = job->prepareMap(0x3A000069);
        m->queueToSchedd(new SendJobMapOutboundTransaction(job, map, nullptr));
        job->rel_ref(fn);
        return;
    }
    // Only what was checked goes on: the step, the code with its flag bits, the value.
    auto* out = new GnModifyParms(0);
    out->get_ref(fn);
    out->user_name = record->user_name;
    out->modify_type = record->modify_type;
    out->step_list.insert(step->id());
    // The value is copied by the type it really has: 32-bit, 64-bit, and text for the rest. The
    // type must survive the copy, because the readers are chosen by it.
    if (Element* v = record->valueElement()) {
        if (v->type() == GN_INTEGER) {
            int32_t x = 0;
            record->intValue(x);
            out->setValue(x);
        } else if (v->type() == GN_INT64) {
            int64_t x = 0;
            record->int64Value(x);
            out->setValue64(x);
        } else {
            string x;
            record->textValue(x);
            out->setText(x);
        }
    }
    auto* order = new ModifyJobOutboundTransaction(out);
    order->setUpperRoute(3);
    order->setLowerRoute(2);
    m->queueToSchedd(order);
}

// Runs a request from decoding to forwarding. A record that does not decode, a refused
// initialisation and an unknown keyword end without an answer being written here; a step that is
// not found and the refusals of the later tests go through send_ack_vector.
void ModifyJobInboundTransaction::do_command() {
    static const char fn[] = "virtual void ModifyJobInboundTransaction::do_command()";
    static const char where[] = "ModifyCommand::do_command";
    dprintfx(D_ALWAYS, "Got Modify command\n");
    dprintfx(D_COMMAND, "@@@ ModifyJob\n");
    auto* record = new GnModifyParms(0);
    record->get_ref(fn);
    // Used on each way out, so that the record's reference is released exactly once.
    auto drop = [&] { record->rel_ref(fn); };
    if (!decodeRequest(record)) {
        dprintfx(D_ALWAYS, "Error found processing Modify command\n");
        drop();
        return;
    }
    if (!initializeRequest(record)) {
        dprintfx(D_ALWAYS, "Error found processing Modify command\n");
        drop();
        return;
    }
    // The keyword is fixed before extendWallClock adds flag bits to record->modify_type. Later
    // comparisons use k, which stays between 1 and 19.
    const int k = record->modify_type;
    if (k < 1 || k > 19) {
        dprintfx(D_ALWAYS, "Unknown modify command type\n");
        drop();
        return;
    }
    request_type = k;
    user_name = record->user_name;
    step_list.clear();
    for (int i = 0; i < record->step_list.size(); ++i) step_list.insert(record->step_list[i]);
    // One request changes one step: the first id of the list. An empty list gives an empty id,
    // which goes through the same lookup.
    const string id = step_list.size() > 0 ? step_list[0] : string();
    dprintfx(D_ALWAYS, "User %s requested to modify step %s\n", user_name.c_str(), id.c_str());
    cmShared* c = cmShared::thecm;
    cmStep* step = c ? c->find_step(id, fn) : nullptr;
    if (!step) {
        dprintfx(D_ALWAYS, "Step %s does not exist\n", id.c_str());
        codes.insert(-15);
        step_ids.insert(id);
        send_ack_vector();
        drop();
        return;
    }
    const char* name = GnModifyParms::keywordName(k);
    dprintfx(kDetail | D_STEP, "User %s requested to modify %s of step %s\n", user_name.c_str(), name, id.c_str());

    // "Update Queues" is taken before the step's lock, the same order as in the other commands
    // that change steps. The methods below move the step between queues and count it in class
    // records, so both must be held while they run.
    lockUpdateQueues(where);
    step->writeLock(fn, __LINE__);
    string text;
    string rejected;  // a class refusal names the rejected group or user, not the step
    bool forward = true;
    int code = commonChecks(step, k, text);
    if (code == 0) {
        // The element comes from the request and may be of a different type than the keyword
        // needs. It is compared here, once for all the methods below, which read it without
        // testing again. For example, CONSUMABLE_MEMORY sent with a 32-bit integer is answered
        // with -1.
        const GnModifyValueKind kind = GnModifyParms::valueKind(k);
        const Element* v = record->valueElement();
        const GN_Type want = kind == GnModifyValueKind::INT32 ? GN_INTEGER
                             : kind == GnModifyValueKind::INT64 ? GN_INT64
                                                                : GN_STRING;
        if (!v || v->type() != want) {
            text = string(dprintf_command()) + ": The value of the " + name + " keyword is not of the kind it takes.\n";
            code = -1;
        } else if (k == CONSUMABLE_CPUS || k == CONSUMABLE_MEMORY) {
            code = modifyConsumable(step, record, text);
        } else if (k == WCLIMIT_ADD_MIN) {
            code = extendWallClock(step, record, forward, text);
        } else if (k == RESOURCES || k == NODE_RESOURCES || k == DSTG_RESOURCES) {
            code = modifyResources(step, record, text);
        } else if (k == CLUSTER_OPTION) {
            code = modifyClusterOption(step, record, forward, text);
        } else if (k == JOB_CLASS) {
            code = modifyClass(step, record, rejected);
        } else if (k == ACCOUNT_NO) {
            code = modifyAccount(step, record);
        } else if (k == PREEMPTABLE) {
            code = modifyPreemptable(step, record);
        } else if (k == SYSPRIO) {
            code = modifySysprio(step, record);
        } else {
            code = modifyTorus(step, record, text);
        }
        if (code != 0 && !text.empty()) dprintfx(D_ALWAYS, "%s", text.c_str());
    }
    if (code != 0) {
        // Both locks are released before the refusal is sent. The step's reference outlasts them,
        // because its id is still needed for the answer.
        step->unLock(fn, __LINE__);
        releaseUpdateQueues(where);
        if (code != kRefusedWithoutCode) codes.insert(code);
        step_ids.insert(code == -17 || code == -18 ? rejected : step->id());
        if (!text.empty()) messages.insert(text);
        step->rel_ref(fn);
        send_ack_vector();
        drop();
        return;
    }
    releaseUpdateQueues(where);
    step->unLock(fn, __LINE__);
    // The requester is answered before the job-queue daemon is told, and both happen outside the
    // locks. forwardChange still reads the step and the record, so their references are released
    // after it.
    if (success_pending_) writeSuccess();
    if (forward) forwardChange(step, record);
    step->rel_ref(fn);
    drop();
    // Set by the changes that move a step in the queues: a new class, a fixed priority or the
    // release of the resource hold.
    if (c->work_flag) {
        dprintfx(D_ALWAYS, "Tapping the negotiator thread.\n");
        c->tapNegotiatorThread();
    }
}
