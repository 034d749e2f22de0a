/*
 * Applies a change the central manager forwarded for one step to this daemon's own copy of the
 * job. readBody decodes the order into a reference-counted record that the transaction holds until
 * its destructor, and change hands it to Schedd::modifyStep. That method takes the queue hold,
 * finds the step and branches on the keyword, with helpers that parse resource lists and apply
 * torus values. A branch that takes the value falls through to keep, which lines up the job's
 * spool change; one that refuses it returns before that point.
 */
#include "peers/schedd/ScheddModifyJob.h"

#include "job/Consumables.h"
#include "job/GnLimit.h"
#include "job/GnResourceReq.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/GnModifyParms.h"
#include "util/cstr.h"

namespace {

// The requirement list the central manager checked and took, or false when the text does not
// read as one (the change is then not made).
bool requirements(const string& text, Vector<string>& names, Vector<int64_t>& amounts) {
    int count = 0, result = 0;
    Vector<int> name_marks, amount_marks;
    // An empty text is a valid list of nothing: both vectors stay empty, and the caller then
    // replaces the step's list with an empty one.
    if (text.empty()) return true;
    ParseConsumableResourceNameCount(text, 1, count, names, amounts, name_marks, amount_marks, result, 0);
    if (result != CONSUMABLE_PARSE_OK) return false;
    // The marks run parallel to the names and amounts. A bad name refuses the whole list, and so
    // does an invalid amount, unless that amount is also marked too large: with both marks set it
    // passes.
    for (int i = 0; i < count; ++i)
        if ((name_marks[i] & CONSUMABLE_NAME_INVALID) ||
            (!(amount_marks[i] & CONSUMABLE_AMOUNT_TOO_LARGE) && (amount_marks[i] & CONSUMABLE_AMOUNT_INVALID)))
            return false;
    return true;
}

// The torus request change the central manager took, made on the daemon's copy; false (nothing
// changed) for a value of another kind than the keyword reads or one the request does not take.
// The value as it is logged goes to `shown`.
bool changeTorus(StepVars& v, const GnModifyParms& record, string& shown) {
    const int k = record.keyword();
    // The keyword, not the record, decides which kind of value is read. If the record holds
    // another kind, the read fails before `shown` is set, so the caller logs an empty value.
    if (GnModifyParms::valueKind(k) == GnModifyValueKind::INT32) {
        int32_t n = 0;
        if (!record.intValue(n)) return false;
        // Set before the request is tried, so that a value the step refuses still appears in the
        // caller's log line.
        shown = string(n);
        switch (k) {
        case MH_SIZE: return v.requestTorusSize(n);
        case MH_CONNECTION: return v.requestTorusConnection(n);
        // Unlike the other integer changes, this one has no result to pass on, so it counts as
        // taken for any number.
        case MH_ROTATE: v.allowTorusRotation(n); return true;
        case MH_PARTITION_TYPE: return v.requestTorusPartitionType(n);
        default: return false;
        }
    }
    string text;
    if (!record.textValue(text)) return false;
    shown = "\"" + text + "\"";
    switch (k) {
    case MH_SHAPE: return v.requestTorusShape(text.c_str());
    case MH_PARTITION: return v.requestTorusPartition(text);
    case MH_REQUIREMENTS: return v.requestTorusRequirements(text);
    case MH_USER_LIST: return v.requestTorusUsers(text);
    default: return false;
    }
}

}  // namespace

ScheddModifyJobInboundTransaction::~ScheddModifyJobInboundTransaction() {
    // Gives back the reference taken in readBody; the record is still null when no body was read.
    if (record_) record_->rel_ref(__PRETTY_FUNCTION__);
}

bool ScheddModifyJobInboundTransaction::readBody(string& fields) {
    stream->decode();
    record_ = new GnModifyParms(0);
    record_->get_ref(__PRETTY_FUNCTION__);
    Element* e = record_;
    // Decoding must fill the very record passed in. A failed read, a different element or an empty
    // step list refuses the order here, which is what lets modifyStep read step_list[0] without
    // checking.
    if (!Element::route_decode(*stream, e) || e != record_ || record_->step_list.size() == 0) return false;
    const char* name = GnModifyParms::keywordName(record_->keyword());
    fields = "step " + record_->step_list[0] + ", " + (name ? name : "an unknown keyword") + ", code " +
             string(record_->modify_type);
    return true;
}

void ScheddModifyJobInboundTransaction::change() {
    // The result of modifyStep is dropped: a refused change shows up in the log only, as the order
    // has no answer to carry it.
    if (record_ && Schedd::theSchedd) Schedd::theSchedd->modifyStep(record_);
}

bool Schedd::modifyStep(GnModifyParms* record) {
    // Held for the whole change: the step and job pointers found below belong to the queue, and
    // the file change that keep prepares is written when this hold commits.
    QueueHold hold(*this);
    const string& id = record->step_list[0];
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(id, &job) : nullptr;
    if (!step) {
        dprintfx(D_ALWAYS, "ModifyJob for step %s: no such step is queued here.\n", id.c_str());
        return false;
    }
    const int k = record->keyword();
    // The two amounts travel as different kinds, CPUs as a 32-bit integer and memory as a 64-bit
    // one. A record with the wrong kind is refused before any task is touched.
    if (k == CONSUMABLE_CPUS || k == CONSUMABLE_MEMORY) {
        long long amount = 0;
        int32_t i = 0;
        int64_t l = 0;
        if (k == CONSUMABLE_CPUS && record->intValue(i)) amount = i;
        else if (k == CONSUMABLE_MEMORY && record->int64Value(l)) amount = l;
        else {
            dprintfx(D_ALWAYS, "ModifyJob for step %s: the value is not of the kind the keyword takes.\n", id.c_str());
            return false;
        }
        const string name = k == CONSUMABLE_CPUS ? "ConsumableCpus" : "ConsumableMemory";
        const bool parallel = step->job_type == Step::PARALLEL;
        UiLink<Node>* c = nullptr;
        // Walks every task of every node, so the amount is per task and not a total for the step.
        for (Node* n = step->nodes().next(c); n; n = step->nodes().next(c)) {
            UiLink<Task>* tc = nullptr;
            for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc))
                if (!(parallel && t->type == Task::PARALLEL_MASTER)) t->addResourceReq(name, static_cast<uint64_t>(amount));
        }
        dprintfx(D_ALWAYS, "Step %s: %s %lld kept.\n", id.c_str(), name.c_str(), amount);
    } else if (k == WCLIMIT_ADD_MIN) {
        int32_t minutes = 0;
        StepVars* v = step->stepVars();
        if (!record->intValue(minutes) || !v) return false;
        // Widened before multiplying: 40,000,000 minutes are 2,400,000,000 seconds, which a 32-bit
        // product could not hold.
        const long long seconds = static_cast<long long>(minutes) * 60;
        // The hard and soft marks are tested separately, so one order can extend both. In each
        // case the limit in force and the requested one grow by the same seconds, each from its
        // own value, so a difference between them remains.
        if (record->modify_type & GnModifyParms::MODIFY_HARD_EXTENDED) {
            v->wall_clock_limit().hard(GnLimit::extended(v->wall_clock_limit().hard(), seconds));
            v->requested_wall_clock_limit().hard(GnLimit::extended(v->requested_wall_clock_limit().hard(), seconds));
        }
        if (record->modify_type & GnModifyParms::MODIFY_SOFT_EXTENDED) {
            v->wall_clock_limit().soft(GnLimit::extended(v->wall_clock_limit().soft(), seconds));
            v->requested_wall_clock_limit().soft(GnLimit::extended(v->requested_wall_clock_limit().soft(), seconds));
        }
        dprintfx(D_ALWAYS, "Step %s: wall clock limits %lld, %lld kept.\n", id.c_str(),
                 static_cast<long long>(v->wall_clock_limit().hard()), static_cast<long long>(v->wall_clock_limit().soft()));
        // The execution daemons of a running step watch its limits: they get the new ones.
        queueLimits(id, *step);
    } else if (k == RESOURCES || k == NODE_RESOURCES || k == DSTG_RESOURCES) {
        string text;
        Vector<string> names;
        Vector<int64_t> amounts;
        // The text is parsed completely before the step is touched, so a list with one bad entry
        // leaves the old requirements whole.
        if (!record->textValue(text) || !requirements(text, names, amounts)) {
            dprintfx(D_ALWAYS, "ModifyJob for step %s: \"%s\" is no list of consumable resources.\n", id.c_str(),
                     text.c_str());
            return false;
        }
        ResourceReqList wanted;
        for (int i = 0; i < names.size(); ++i)
            wanted.append(new GnResourceReq(names[i], static_cast<uint64_t>(amounts[i]), 1));
        // This replaces the list instead of adding to it: resources the text does not name are
        // gone afterwards. The second argument is true only for NODE_RESOURCES, which selects the
        // nodes' lists over the tasks'.
        step->replaceResourceRequirements(wanted, k == NODE_RESOURCES);
        wanted.clearList();
        dprintfx(D_ALWAYS, "Step %s: %s \"%s\" kept.\n", id.c_str(), GnModifyParms::keywordName(k), text.c_str());
    } else if (k == CLUSTER_OPTION) {
        string text;
        StepVars* v = step->stepVars();
        if (!record->textValue(text) || !v) return false;
        v->cluster_option = text;
        // The mark follows the text in both directions. "Scale_Across" is stored as written and
        // sets the mark; a later order with any other text clears it again.
        if (stricmp(text.c_str(), "scale_across") == 0)
            v->flags |= StepVars::SCALE_ACROSS;
        else
            v->flags &= ~static_cast<uint32_t>(StepVars::SCALE_ACROSS);
        dprintfx(D_ALWAYS, "Step %s: cluster option %s kept.\n", id.c_str(), text.c_str());
    } else if (k == JOB_CLASS || k == ACCOUNT_NO) {
        string text;
        StepVars* v = step->stepVars();
        if (!record->textValue(text) || !v) return false;
        if (k == JOB_CLASS)
            v->class_name = text;
        else
            v->account = text;
        dprintfx(D_ALWAYS, "Step %s: %s %s kept.\n", id.c_str(), k == JOB_CLASS ? "class" : "account",
                 text.c_str());
    } else if (k == SYSPRIO) {
        int32_t prio = 0;
        if (!record->intValue(prio)) return false;
        step->fixed_prio = prio;
        // The value goes to fixed_prio with its mark, and leaves `prio`, which jobPrio sets, as it
        // was.
        step->flags |= Step::FIXED_PRIORITY;
        dprintfx(D_ALWAYS, "Step %s: fixed system priority %d kept.\n", id.c_str(), prio);
    } else if (k == PREEMPTABLE) {
        int32_t mark = 0;
        if (!record->intValue(mark)) return false;
        // The central manager passes on a value other than 0 or 1 unchanged; it changes nothing.
        if (mark == 0 || mark == 1) step->preemptable = mark;
        dprintfx(D_ALWAYS, "Step %s: preemptable %d kept.\n", id.c_str(), step->preemptable);
    } else if (GnModifyParms::isTorusKeyword(k)) {
        StepVars* v = step->stepVars();
        string shown;
        // Any failure in changeTorus ends here, before keep, so no spool change is prepared for a
        // value that was not taken.
        if (!v || !changeTorus(*v, *record, shown)) {
            dprintfx(D_ALWAYS, "ModifyJob for step %s: the value %s of %s is not taken.\n", id.c_str(), shown.c_str(),
                     GnModifyParms::keywordName(k));
            return false;
        }
        dprintfx(D_ALWAYS, "Step %s: %s %s kept.\n", id.c_str(), GnModifyParms::keywordName(k), shown.c_str());
    } else {
        dprintfx(D_ALWAYS, "ModifyJob for step %s: %s is not changed here.\n", id.c_str(),
                 GnModifyParms::keywordName(k) ? GnModifyParms::keywordName(k) : "an unknown keyword");
        return false;
    }
    // Reached only by branches that did not refuse, including a preemptable value that changed
    // nothing. If every step of the job has ended, keep takes the job out of the queue and drops
    // the queue's reference, so neither job nor step may be used after it.
    keep(*job);
    return true;
}
