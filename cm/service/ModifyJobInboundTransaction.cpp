#include "cm/service/ModifyJobInboundTransaction.h"

#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/protocol/ModifyJobOutboundTransaction.h"
#include "cm/protocol/SendJobMapOutboundTransaction.h"
#include "cm/sched/Scheduler.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnLimit.h"
#include "job/GnResourceReq.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "trans/GnModifyParms.h"

namespace {

constexpr long long kUnlimited = 2147483647LL;
constexpr uint64_t kDetail = D_FULLDEBUG;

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

bool hasVar(const cmStep* s, uint32_t bits) {
    const StepVars* v = s->stepVars();
    return v && (v->flags & bits) != 0;
}

bool isTorusKeyword(int k) { return (k >= MH_SIZE && k <= MH_REQUIREMENTS) || k == MH_PARTITION_TYPE || k == MH_USER_LIST; }

bool refusedForScaleAcross(int k) {
    return k == CONSUMABLE_CPUS || k == CONSUMABLE_MEMORY || k == WCLIMIT_ADD_MIN || k == ACCOUNT_NO ||
           k == PREEMPTABLE || k == RESOURCES || k == NODE_RESOURCES;
}

bool needsAdministrator(int k) { return k == WCLIMIT_ADD_MIN || k == PREEMPTABLE || k == SYSPRIO; }

// A limit plus seconds: the sum, or 2147483647 when it passes that or wraps.
long long extended(long long old, long long seconds) {
    const long long sum = static_cast<long long>(static_cast<unsigned long long>(old) + static_cast<unsigned long long>(seconds));
    return sum < old || sum > kUnlimited ? kUnlimited : sum;
}

// The seconds an end time moves by, as the 32-bit adjustments take them.
int endTimeShift(long long seconds) {
    if (seconds > kUnlimited) return static_cast<int>(kUnlimited);
    if (seconds < -kUnlimited) return static_cast<int>(-kUnlimited);
    return static_cast<int>(seconds);
}

}  // namespace

ModifyJobInboundTransaction::~ModifyJobInboundTransaction() {
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
    messages.clear();
    step_ids.clear();
    codes.clear();
}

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

void ModifyJobInboundTransaction::sendSuccess() {
    GnStream& s = *stream;
    s.encode();
    int zero = 0;
    status = s.route(zero);
    if (status) status = s.endofrecord(TRUE);
}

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
    const int count = s.remoteVersion() >= 150 ? 3 : 2;
    for (int i = 0; i < count; ++i) {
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

int ModifyJobInboundTransaction::commonChecks(cmStep* step, int k, string& text) {
    const char* id = step->id().c_str();
    const char* name = GnModifyParms::keywordName(k);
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
    if (scale_across && step->top_dog) {
        dprintfx(D_ALWAYS, "Can not modify scale-across top dog %s.\n", id);
        return -32;
    }
    const Job* j = step->job();
    const int permission = check_permission(user_name, j ? j->owner() : string());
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
    if (isTorusKeyword(k) && step->job_type != Step::TORUS_JOB) {
        dprintfx(D_ALWAYS, "Meshara job attributes can not be modified for non meshara step %s\n", id);
        return -23;
    }
    dprintfx(kDetail, "%s: Passed step state check.\n", "ModifyJobInboundTransaction::do_command");
    const StepVars* v = step->stepVars();
    if ((k == MH_CONNECTION || k == MH_ROTATE || k == MH_REQUIREMENTS) && v && !v->mh_partition.get().empty()) {
        dprintfx(D_ALWAYS,
                 "Meshara job attributes MH_CONNECTION, MH_ROTATE, or MH_REQUIREMENTS can not be modified for step %s "
                 "because MH_PARTITION is set.\n",
                 id);
        return -27;
    }
    return 0;
}

int ModifyJobInboundTransaction::modifyConsumable(cmStep* step, GnModifyParms* record, string& text) {
    const int k = record->keyword();
    long long amount = 0;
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

int ModifyJobInboundTransaction::extend_hard_wall_clock_limit(cmStep* step, long long seconds, int external) {
    static const char fn[] = "ModifyJobInboundTransaction::extend_hard_wall_clock_limit";
    StepVars* v = step->stepVars();
    const char* id = step->id().c_str();
    if (!v) return 0;
    const long long current = v->wall_clock_limit().hard();
    const long long original = v->requested_wall_clock_limit().hard();
    if (current == -1) {
        dprintfx(kDetail, "Hard Wall Clock Limit is not specified for step %s.\n", id);
        return 0;
    }
    if (current >= kUnlimited || original >= kUnlimited) {
        dprintfx(kDetail, "Hard Wall Clock Limit is unlimited for step %s.\n", id);
        return 0;
    }
    bool requeue = false;
    if (!external) {
        requeue = cmShared::thecm->wallClockHardQueue().dequeue(step) != 0;
        if (requeue)
            dprintfx(kDetail, "%s: removed Step %s from wallclockhardqueue\n", fn, id);
        else
            dprintfx(kDetail, "Step %s is not in Hard Wall Clock Limit queue.\n", id);
    }
    const long long new_current = extended(current, seconds);
    const long long new_original = extended(original, seconds);
    v->wall_clock_limit().hard(new_current);
    v->requested_wall_clock_limit().hard(new_original);
    dprintfx(kDetail, "Current Hard Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", current, new_current);
    dprintfx(kDetail, "Original Hard Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", original, new_original);
    step->adj_expected_end_time(endTimeShift(seconds));
    if (requeue) {
        cmShared::thecm->wallClockHardQueue().enqueue(step);
        dprintfx(kDetail, "%s: added Step %s with end_time of %d to wallclockhardqueue\n", fn, id,
                 step->expected_end_time);
    }
    return 1;
}

int ModifyJobInboundTransaction::extend_soft_wall_clock_limit(cmStep* step, long long seconds, int external) {
    static const char fn[] = "ModifyJobInboundTransaction::extend_soft_wall_clock_limit";
    StepVars* v = step->stepVars();
    const char* id = step->id().c_str();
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
    bool requeue = false;
    if (!external) {
        requeue = cmShared::thecm->wallClockSoftQueue().dequeue(step) != 0;
        if (requeue)
            dprintfx(kDetail, "%s: removed Step %s from wallclocksoftqueue\n", fn, id);
        else
            dprintfx(kDetail, "Step %s is not in Soft Wall Clock Limit queue.\n", id);
    }
    const long long new_current = extended(current, seconds);
    const long long new_original = extended(original, seconds);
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

int ModifyJobInboundTransaction::extendWallClock(cmStep* step, GnModifyParms* record, bool& forward, string&) {
    int32_t minutes = 0;
    record->intValue(minutes);
    dprintfx(kDetail, "Increase Wall Clock Limits by %lld minutes\n", static_cast<long long>(minutes));
    const long long seconds = static_cast<long long>(minutes) * 60;
    cmShared* c = cmShared::thecm;
    const int external = c && c->scheduler && c->scheduler->kind == 2 ? 1 : 0;
    if (external) record->modify_type |= GnModifyParms::MODIFY_EXTERNAL_SCHEDULER;
    const int hard = extend_hard_wall_clock_limit(step, seconds, external);
    if (hard) record->modify_type |= GnModifyParms::MODIFY_HARD_EXTENDED;
    const int soft = extend_soft_wall_clock_limit(step, seconds, external);
    if (soft) record->modify_type |= GnModifyParms::MODIFY_SOFT_EXTENDED;
    sendSuccess();
    forward = hard || soft;
    return 0;
}

void ModifyJobInboundTransaction::forwardChange(cmStep* step, GnModifyParms* record) {
    static const char fn[] = "void ModifyJobInboundTransaction::forwardChange(cmStep*, GnModifyParms*)";
    cmMachine* m = step->schedd_machine;
    if (!m) return;
    GnCluster* cluster = GnConfig::this_cluster;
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

void ModifyJobInboundTransaction::do_command() {
    static const char fn[] = "virtual void ModifyJobInboundTransaction::do_command()";
    static const char where[] = "ModifyCommand::do_command";
    dprintfx(D_ALWAYS, "Got Modify command\n");
    dprintfx(D_COMMAND, "@@@ ModifyJob\n");
    auto* record = new GnModifyParms(0);
    record->get_ref(fn);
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

    lockUpdateQueues(where);
    step->writeLock(fn, __LINE__);
    string text;
    bool forward = true;
    int code = commonChecks(step, k, text);
    if (code == 0) {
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
        } else {
            text = string(dprintf_command()) + ": The " + name + " keyword cannot be modified here.\n";
            code = -1;
        }
        if (code != 0 && !text.empty()) dprintfx(D_ALWAYS, "%s", text.c_str());
    }
    if (code != 0) {
        step->unLock(fn, __LINE__);
        releaseUpdateQueues(where);
        codes.insert(code);
        step_ids.insert(step->id());
        if (!text.empty()) messages.insert(text);
        step->rel_ref(fn);
        send_ack_vector();
        drop();
        return;
    }
    releaseUpdateQueues(where);
    step->unLock(fn, __LINE__);
    if (forward) forwardChange(step, record);
    step->rel_ref(fn);
    drop();
    if (c->work_flag) {
        dprintfx(D_ALWAYS, "Tapping the negotiator thread.\n");
        c->tapNegotiatorThread();
    }
}
