/*
 * Builds jobs in memory, writes them to records and reads them back, then compares the result
 * field by field and by encoding it again. makeJob builds the usual sample, and fill derives each
 * value from a field's id and a seed, so a test can work out what a decoded field must hold. Other
 * tests write records by hand to see a decode refused, or check a job's reference trace, its key
 * and its walk over coscheduled steps. The allocator hooks and the step limit are static state
 * shared with the decoder, so tests that change them do it through objects whose destructors put
 * the old values back. Jobs made with new are held with get_ref and given up with rel_ref under
 * the same label.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/ClusterInfo.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/GnMachine.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "log/dprintf.h"
#include "model/ElementArray.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/RoundTrip.h"
#include "support/XdrWords.h"

namespace {

// The program's own classes, made by the decoders through the allocator hooks.
struct TestStep : Step {};
// Adds nothing to Job. Its dynamic type is what counts: a dynamic_cast to it succeeds only when
// the hook made the object.
struct TestJob : Job {};

// Swaps the static allocator functions of Step and Job for as long as the object lives. The
// destructor also runs when a failed ASSERT leaves the test early, so later tests find the
// functions they expect.
class AllocHooks {
public:
    // The old functions are saved in the initializer list, which runs before the body overwrites
    // them.
    AllocHooks() : step_(Step::_allocFcn), job_(Job::_allocFcn) {
        // The cast sets the lambda's return type to Step*. Without it the type would be TestStep*,
        // and the lambda would not convert to the function pointer.
        Step::_allocFcn = [] { return static_cast<Step*>(new TestStep); };
        Job::_allocFcn = [] { return static_cast<Job*>(new TestJob); };
    }
    ~AllocHooks() {
        Step::_allocFcn = step_;
        Job::_allocFcn = job_;
    }

private:
    Step* (*step_)();
    Job* (*job_)();
};

// Gives every plain field of c with an id in [lo, hi] a value of its own, by the kind of
// element the field answers.
void fill(Context& c, GN_Specification lo, GN_Specification hi, int seed) {
    // The ranges may be wider than the set of fields, because an id for which fetch gives null is
    // skipped.
    for (GN_Specification id = lo; id <= hi; ++id) {
        // The fetched element only tells the field's kind. It is released below, before the new
        // value goes in.
        Element* cur = c.fetch(id);
        if (!cur) continue;
        Element* v = nullptr;
        switch (cur->type()) {
        // Seed 10 and id 40050 give 10 * 1000 + 50 = 10050, the number the tests later expect in
        // mh_cnode_count of the first step.
        case GN_INTEGER: v = Element::allocate_int(seed * 1000 + id % 1000); break;
        // The shift puts the seed above the low 32 bits, so a value cut to 32 bits on the way
        // would no longer match.
        case GN_INT64: v = Element::allocate_int64((int64_t(seed) << 34) + id); break;
        case GN_STRING: v = Element::allocate_string(string("v") + string(id) + "/" + string(seed)); break;
        case GN_ARRAY: {
            if (cur->sub_type() == GN_INT64) {  // a usage block: eighteen counters
                auto* block = new Vector<int64_t>(0, 5);
                // Counters 0 to 3 stay small and those from 4 on get 2^40 added. With seed 10,
                // counter 1 is 1001 and counter 17 is 1017 + 2^40.
                for (int i = 0; i < rusage64::FIELDS; ++i) block->insert(seed * 100 + i + (i > 3 ? (1ll << 40) : 0));
                v = Element::allocate_array(GN_INT64, block, 1);
                break;
            }
            auto* list = new Vector<string>(0, 5);
            // The first entry carries the id and the second the seed: id 40088 with seed 10 gives
            // "a40088" and "b10". Lists swapped with each other, or between steps, therefore show
            // up.
            list->insert(string("a") + string(id));
            list->insert(string("b") + string(seed));
            v = Element::allocate_array(GN_STRING, list, 1);
            break;
        }
        // v stays null here, so the fetched element is released and nothing is inserted.
        default: break;  // sub-objects are filled on their own
        }
        cur->deallocate();
        if (v) {
            EXPECT_TRUE(c.insert(id, v)) << specification_name(id);
        }
    }
}

// A job of two steps; each step has its variables and two nodes; each node one or two tasks
// of two instances.
Job* makeJob() {
    Job* j = new Job;
    // The job is returned with this reference held, so the caller must end with rel_ref("test").
    j->get_ref("test");
    fill(*j, 22001, 23999, 1);
    for (int si = 0; si < 2; ++si) {
        Step* s = new Step;
        // Seeds 10 and 11 keep the two steps apart, so a step decoded into the wrong place fails
        // the comparison.
        fill(*s, 40001, 40999, 10 + si);
        // The step's shape and the one in its StepVars use the same ids, 42111 to 42113. Seeds
        // from 40 here and from 30 below tell them apart.
        fill(s->mh_shape, 42111, 42113, 40 + si);
        auto* v = new StepVars;
        fill(*v, 42001, 42099, 20 + si);
        fill(v->mh_shape, 42111, 42113, 30 + si);
        v->limit(13).hard(3600 + si);
        v->processLimit(5).word1(si + 1);
        s->stepVars(v);
        s->pcore_req = PCoreReq(1, 2, 1, 0, 4 + si);
        s->addAdapterReq(new AdapterReq("sn_single", "MPI", 1, 0, AdapterReq::HIGH, 2));
        // Kept in a variable because the resource set requirement below must point at this very
        // object, a link the decoder has to rebuild.
        auto* second = new AdapterReq("multilink", "VEXC", 0, 2, AdapterReq::LOW, 1);
        s->addAdapterReq(second);
        s->rset_req.rsetType(RSET_MCM_AFFINITY);
        s->rset_req.mcmReq().setAdpReq(second, 1);
        for (int ni = 0; ni < 2; ++ni) {
            Node* n = new Node;
            // The seed runs over 40, 41, 42 and 43, one for each of the four nodes.
            fill(*n, 6002, 6099, 40 + si * 2 + ni);
            // Node 0 gets one task and node 1 gets two, so the task count also shows whether the
            // nodes kept their order.
            for (int ti = 0; ti <= ni; ++ti) {
                Task* t = new Task;
                fill(*t, 6101, 6199, 50 + ti);
                fill(t->taskVars(), 6121, 6122, 60 + ti);
                for (int ii = 0; ii < 2; ++ii) {
                    auto* inst = new TaskInstance;
                    fill(*inst, 6201, 6299, 70 + ii);
                    // Sized before a number is added. The numbers used are 0, 1, 8 and 9, which
                    // fit in 16.
                    inst->cpuUsage().cpuBArray().resize(16);
                    inst->cpuUsage().cpuBArray() += 8 * si + ii;
                    t->addInstance(inst);
                }
                t->addResourceReq(string("ConsumableCpus"), 1 + ti);
                t->addResourceReq(string("Licenses"), 10 + si);
                n->addTask(t);
            }
            n->resource_reqs.add(string("ConsumableMemory"), (64ull << 20) * (ni + 1));
            s->addNode(n);
        }
        j->addStep(s);
    }
    return j;
}

TEST(JobTest, JobTravelsAndDecodesIntoFactoryMadeSubclasses) {
    // makeJob creates its objects with plain new, so the hooks show only in what the decoder
    // makes.
    AllocHooks hooks;
    Job* j = makeJob();
    std::vector<char> sent = encodeRecord(*j);

    // Null both when the decode fails and when the job was not made by the hook.
    auto* got = dynamic_cast<TestJob*>(decodeRecord(sent));
    ASSERT_NE(got, nullptr);
    got->get_ref("test");

    // Every field equal: the decoded job writes exactly the bytes it was read from.
    EXPECT_EQ(encodeRecord(*got), sent);
    EXPECT_EQ(got->name(), j->name());
    EXPECT_EQ(got->owner(), j->owner());
    EXPECT_FALSE(got->name().empty());

    // Checked first, since the loop below would pass without testing anything on an empty list.
    ASSERT_EQ(got->stepCount(), 2);
    // The walk keeps its place in this cursor, which must start null.
    UiLink<JobStep>* c = nullptr;
    int si = 0;
    for (JobStep* js = got->steps().getFirstJobStep(c); js; js = got->steps().getNextJobStep(c), ++si) {
        auto* s = dynamic_cast<TestStep*>(js);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->job(), got);
        string msgs;
        EXPECT_EQ(s->getMessages(msgs), string("v40020/") + string(10 + si));
        EXPECT_EQ(s->preemptedStepIds.size(), 2);
        // The usage blocks keep every counter, the 64-bit ones beyond 32 bits included.
        EXPECT_EQ(s->step_rusage->ru_utime_usec, (10 + si) * 100 + 1);
        // Counter 17 of the block, one of those with 2^40 added, so this fails if only 32 bits
        // were kept.
        EXPECT_EQ(s->starter_rusage->ru_nivcsw, (10 + si) * 100 + 17 + (1ll << 40));
        EXPECT_EQ(s->mh_cnode_count, (10 + si) * 1000 + 50);
        EXPECT_EQ(s->mh_job_state, (10 + si) * 1000 + 84);
        EXPECT_EQ(s->mh_partition, string("v40086/") + string(10 + si));
        EXPECT_EQ(s->mh_partition_state, (10 + si) * 1000 + 87);
        // The partition the step was given and the torus job on it.
        EXPECT_EQ(s->mh_shape.x * 100 + s->mh_shape.z, ((40 + si) * 1000 + 111) * 100 + (40 + si) * 1000 + 113);
        EXPECT_EQ(s->mh_connection, (10 + si) * 1000 + 83);
        EXPECT_EQ(s->mh_job_id, (10 + si) * 1000 + 85);
        EXPECT_EQ(s->mh_partition_type, (10 + si) * 1000 + 93);
        EXPECT_EQ(s->mh_error_text, string("v40090/") + string(10 + si));
        for (const Vector<string>* list : {&s->mh_bp_list, &s->mh_ionodes, &s->mh_node_cards}) {
            ASSERT_EQ(list->size(), 2);
            EXPECT_EQ((*list)[1], string("b") + string(10 + si));
        }
        EXPECT_EQ(s->mh_bp_list[0], "a40088");
        EXPECT_EQ(s->mh_ionodes[0], "a40089");
        EXPECT_EQ(s->mh_node_cards[0], "a40092");
        ASSERT_NE(s->stepVars(), nullptr);
        EXPECT_EQ(s->stepVars()->class_name, string("v42003/") + string(20 + si));
        // For the first step this is 30113, while z in the step's own shape is 40113, so mixing up
        // the two shapes is noticed.
        EXPECT_EQ(s->stepVars()->mh_shape.z, (30 + si) * 1000 + 113);
        EXPECT_EQ(s->stepVars()->limit(13).hard(), 3600 + si);
        EXPECT_EQ(s->stepVars()->processLimit(5).word1(), si + 1);
        EXPECT_EQ(s->pcore_req, PCoreReq(1, 2, 1, 0, 4 + si));
        // Compares addresses: the resource set must refer to the step's own pcore_req, not to an
        // equal copy.
        EXPECT_EQ(&s->rset_req.pcoreReq(), &s->pcore_req);
        ASSERT_EQ(s->adapterReqCount(), 2);
        UiLink<AdapterReq>* ac = nullptr;
        // Moves the cursor past the first requirement, so the next call returns the second.
        s->adapterReqs().next(ac);
        AdapterReq* second = s->adapterReqs().next(ac);
        // Pointer equality again: the decoded link must lead to the object in the decoded step's
        // list.
        EXPECT_EQ(s->rset_req.mcmReq().adpReq(), second);
        EXPECT_EQ(second->name, "multilink");
        ASSERT_EQ(s->nodeCount(), 2);
        UiLink<Node>* nc = nullptr;
        int ni = 0;
        while (Node* n = s->nodes().next(nc)) {
            EXPECT_EQ(n->step(), s);
            ASSERT_EQ(n->taskCount(), ni + 1);
            ASSERT_EQ(n->resource_reqs.count(), 1);
            EXPECT_EQ(n->resource_reqs.getResourceReq(string("ConsumableMemory"), 0)->amount(),
                      (64ull << 20) * static_cast<uint64_t>(ni + 1));
            UiLink<Task>* tc = nullptr;
            int ti = 0;
            while (Task* t = n->tasks().next(tc)) {
                EXPECT_EQ(t->node(), n);
                EXPECT_EQ(t->dstgNode, (50 + ti) * 1000 + 109);
                // The requirements decode into the task's own list, in order.
                ASSERT_EQ(t->resource_reqs.count(), 2);
                UiLink<GnResourceReq>* rc = nullptr;
                GnResourceReq* cpus = t->resource_reqs.getFirst(rc);
                GnResourceReq* licenses = t->resource_reqs.getNext(rc);
                EXPECT_EQ(cpus->name(), "ConsumableCpus");
                // ti is stepped here, at its last use in the loop body. A line that needs the
                // current task's number must come before this one.
                EXPECT_EQ(cpus->amount(), static_cast<uint64_t>(1 + ti++));
                EXPECT_EQ(licenses->name(), "Licenses");
                EXPECT_EQ(licenses->amount(), static_cast<uint64_t>(10 + si));
                EXPECT_EQ(t->instanceListCount(), 2);
                UiLink<TaskInstance>* ic = nullptr;
                int ii = 0;
                while (TaskInstance* inst = t->instances().next(ic)) {
                    EXPECT_EQ(inst->task(), t);
                    EXPECT_NE(inst->number, 0);
                    // ii steps with each instance, so the second step expects 8 and then 9.
                    EXPECT_TRUE(inst->cpuUsage().cpuBArray() == 8 * si + ii++);
                }
            }
            ++ni;
        }
    }
    got->rel_ref("test");
    j->rel_ref("test");
}

// The multi-cluster data travels with its job when the job has any; a job without it gets none.
TEST(JobTest, ClusterDataTravelsWithItsJob) {
    Job* j = makeJob();
    // First the case without cluster data: the same job must decode with a null pointer, not with
    // an empty object.
    auto* plain = dynamic_cast<Job*>(decodeRecord(encodeRecord(*j)));
    ASSERT_NE(plain, nullptr);
    plain->get_ref("test");
    EXPECT_EQ(plain->clusterInfo(), nullptr);
    plain->rel_ref("test");

    auto* info = new ClusterInfo;
    info->requested_clusters.insert(string("west"));
    info->requested_clusters.insert(string("north"));
    info->submitting_cluster = "east";
    info->metric_request = 1;
    j->clusterInfo(info);
    // In place of the values the fill gave them.
    j->cluster_input_files.clear();
    j->cluster_output_files.clear();
    j->cluster_input_files.insert(string("/home/a/in, /r/in"));
    j->cluster_output_files.insert(string("/r/out, /home/a/out"));
    std::vector<char> sent = encodeRecord(*j);
    auto* got = dynamic_cast<Job*>(decodeRecord(sent));
    ASSERT_NE(got, nullptr);
    got->get_ref("test");
    ASSERT_NE(got->clusterInfo(), nullptr);
    // A count of one means that the decode left no extra reference behind on the cluster data.
    EXPECT_EQ(got->clusterInfo()->display_ref(), 1);
    ASSERT_EQ(got->clusterInfo()->requested_clusters.size(), 2);
    EXPECT_EQ(got->clusterInfo()->requested_clusters[1], "north");
    EXPECT_EQ(got->clusterInfo()->submitting_cluster, "east");
    EXPECT_EQ(got->clusterInfo()->metric_request, 1);
    // Ends each entry with a semicolon. An entry split at its comma would give "/home/a/in;
    // /r/in;" and fail, so the comma must travel as plain text.
    auto joined = [](Vector<string>& v) {
        std::string out;
        for (int i = 0; i < v.size(); ++i) out += v[i].str() + ";";
        return out;
    };
    EXPECT_EQ(joined(got->cluster_input_files), "/home/a/in, /r/in;");
    EXPECT_EQ(joined(got->cluster_output_files), "/r/out, /home/a/out;");
    EXPECT_EQ(got->stepCount(), 2);
    EXPECT_EQ(encodeRecord(*got), sent);
    got->rel_ref("test");

    // An entry that holds something else than cluster data fails the job.
    GnStream out(nullptr, false);
    // Opens a job, names the cluster data entry, then puts an empty job where the cluster data
    // belongs. The two end marks close the inner and then the outer context.
    int words[] = {GN_CONTEXT, GN_JOB, SPEC_JOB_CLUSTER_INFO, GN_CONTEXT, GN_JOB, GN_END_OF_CONTEXT, GN_END_OF_CONTEXT};
    for (int w : words) ASSERT_TRUE(out.route(w));
    out.endofrecord(TRUE);
    EXPECT_EQ(decodeRecord(out.output()), nullptr);
    j->rel_ref("test");
}

// A job with cluster data whose second step names machines with their status is longer than
// one fragment of a record. Written into a record and read back through its words, every step
// decodes whole, the second with its machines and their status, the first with its empty list,
// and the decoded job writes the words it came from.
TEST(JobTest, JobLongerThanAFragmentTravelsWithItsMachineStatusLists) {
    Job* j = makeJob();
    auto* info = new ClusterInfo;
    info->requested_clusters.insert(string("west"));
    info->submitting_cluster = "east";
    j->clusterInfo(info);
    UiLink<JobStep>* c = nullptr;
    // Called only to set the cursor on the first step, so that the next call returns the second.
    j->steps().getFirstJobStep(c);
    auto* second = static_cast<Step*>(j->steps().getNextJobStep(c));
    typedef std::vector<std::pair<std::string, int>> StatusNames;
    const StatusNames sentStatus = {
        {"jt-fragment-a", Step::RUNNING}, {"jt-fragment-b", Step::STARTING}, {"jt-fragment-c", Step::IDLE}};
    for (const auto& [name, state] : sentStatus) {
        GnMachine* m = GnMachine::allocate(string(name.c_str()));
        ASSERT_NE(m, nullptr);
        // The association must exist before the label's reference is dropped, so that the machine
        // passes from one holder to the next.
        auto* a = new Step::machine_list_t::AttributedAssociation(*m);
        m->rel_ref("test");  // the registry and the association hold it
        a->attribute->state = state;
        a->attribute->messages.insert(string(("at " + name).c_str()));
        // A new cursor for each insert. insert_last appends, so the list keeps the order of
        // sentStatus, which the final comparison relies on.
        Step::machine_list_t::cursor_t at = nullptr;
        second->machine_list._list.insert_last(a, at);
    }

    std::vector<uint32_t> words = encodedWords([&](GnStream& s) { return j->route(s); });
    // Words are four bytes each, so the record needs at least 2049 of them to pass 8192 bytes.
    ASSERT_GT(words.size() * 4, 8192u) << "the record must span more than one fragment";
    Element* e = nullptr;
    auto in = decodingStream(words);
    ASSERT_EQ(Element::route_decode(*in, e), 1);
    auto* got = dynamic_cast<Job*>(e);
    ASSERT_NE(got, nullptr);
    got->get_ref("test");
    ASSERT_NE(got->clusterInfo(), nullptr);
    EXPECT_EQ(got->clusterInfo()->submitting_cluster, "east");
    ASSERT_EQ(got->clusterInfo()->requested_clusters.size(), 1);
    ASSERT_EQ(got->stepCount(), 2);
    // The cursor still points into the list of j and must be cleared before it walks another job's
    // list.
    c = nullptr;
    int si = 0;
    for (JobStep* js = got->steps().getFirstJobStep(c); js; js = got->steps().getNextJobStep(c), ++si) {
        SCOPED_TRACE(si);
        auto* s = static_cast<Step*>(js);
        EXPECT_EQ(s->mh_cnode_count, (10 + si) * 1000 + 50);
        ASSERT_EQ(s->nodeCount(), 2);
        UiLink<Node>* nc = nullptr;
        while (Node* n = s->nodes().next(nc)) {
            UiLink<Task>* tc = nullptr;
            while (Task* t = n->tasks().next(tc)) {
                ASSERT_EQ(t->resource_reqs.count(), 2);
                UiLink<GnResourceReq>* rc = nullptr;
                EXPECT_EQ(t->resource_reqs.getFirst(rc)->name(), "ConsumableCpus");
                EXPECT_EQ(t->resource_reqs.getNext(rc)->name(), "Licenses");
            }
        }
        StatusNames status;
        for (auto* k = s->machine_list._list.listFirst; k; k = k->next) {
            status.push_back({k->elem->object->name().str(), k->elem->attribute->state});
            // Stops the test before the next line reads entry 0 of an empty list.
            ASSERT_EQ(k->elem->attribute->messages.size(), 1);
            EXPECT_EQ(k->elem->attribute->messages[0].str(), "at " + status.back().first);
        }
        EXPECT_EQ(status, si == 0 ? StatusNames() : sentStatus);
    }
    EXPECT_EQ(encodedWords([&](GnStream& s) { return got->route(s); }), words);
    got->rel_ref("test");
    j->rel_ref("test");
}

TEST(JobTest, DecodeInPlaceReplacesTheStepList) {
    Job* j = makeJob();
    std::vector<char> sent = encodeRecord(*j);
    Job* target = new Job;
    target->get_ref("test");
    // Three steps against the two in the record: appending would give 5, and keeping the old list
    // would give 3.
    for (int i = 0; i < 3; ++i) target->addStep(new Step);
    ASSERT_EQ(decodeRecord(sent, target), target);
    EXPECT_EQ(target->stepCount(), 2);
    EXPECT_EQ(encodeRecord(*target), sent);
    target->rel_ref("test");
    j->rel_ref("test");
}

// A record that carries more steps than its count entry announced, or a negative count,
// fails to decode and leaves nothing behind.
TEST(JobTest, StepEntriesBeyondTheCountFail) {
    for (int announced : {0, -1}) {
        SCOPED_TRACE(announced);
        // Made and held by the test itself, as it is only written into the record and never added
        // to a job.
        Step* s = new Step;
        s->get_ref("test");
        GnStream out(nullptr, false);
        int words[] = {GN_CONTEXT, GN_JOB, SPEC_JOB_STEP_COUNT};
        for (int w : words) ASSERT_TRUE(out.route(w));
        // The count travels as an encoded integer element, unlike the bare words around it.
        Element* count = Element::allocate_int(announced);
        ASSERT_TRUE(count->route(out));
        count->deallocate();
        int id = SPEC_JOB_STEP;
        ASSERT_TRUE(out.route(id));
        ASSERT_TRUE(s->route(out));
        int end = GN_END_OF_CONTEXT;
        ASSERT_TRUE(out.route(end));
        ASSERT_TRUE(out.endofrecord(TRUE));
        EXPECT_EQ(decodeRecord(out.output()), nullptr);
        s->rel_ref("test");
    }
}

// A job of more steps than the limit is refused at its step count, before any step is made,
// with the reason the job-queue daemon answers; a job decoded into keeps the steps it had. A job
// of as many steps as the limit decodes.
TEST(JobTest, AStepCountPastTheLimitIsRefusedBeforeAnyStepIsMade) {
    // Static, so that the lambda below can reach it without a capture and still convert to a plain
    // function pointer.
    static int made = 0;
    struct Hooks {
        // These initializers save the old limit and allocator before the constructor's body
        // replaces them.
        int32_t limit = Job::stepLimit();
        Step* (*alloc)() = Step::_allocFcn;
        Hooks() {
            Job::setStepLimit(3);
            Step::_allocFcn = [] {
                ++made;
                return new Step;
            };
        }
        ~Hooks() {
            Job::setStepLimit(limit);
            Step::_allocFcn = alloc;
        }
    } hooks;
    // Creates steps with plain new, which does not go through the hook and so leaves made alone.
    auto record = [](int steps) {
        Job* j = new Job;
        j->get_ref("test");
        for (int i = 0; i < steps; ++i) j->addStep(new Step);
        std::vector<char> bytes = encodeRecord(*j);
        j->rel_ref("test");
        return bytes;
    };
    // The limit of 3 is already set here. Building and encoding a job of four steps must still
    // work, since the limit is tested on decoding.
    const std::vector<char> four = record(4), three = record(3);

    // A static keeps its value if the test is run again in the same process, so the count starts
    // from zero here.
    made = 0;
    // Decoded from a stream of its own, because the reason for the refusal is read from that
    // stream afterwards.
    auto s = decodingStream(four);
    Element* e = nullptr;
    EXPECT_EQ(Element::route_decode(*s, e), 0);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(s->decodeRefusal().str(), "the job has 4 steps, more than the 3 that MAX_JOB_STEPS allows");

    Job* held = new Job;
    held->get_ref("test");
    held->addStep(new Step);
    held->addStep(new Step);
    EXPECT_EQ(decodeRecord(four, held), nullptr);
    EXPECT_EQ(held->stepCount(), 2);
    held->rel_ref("test");

    auto* got = dynamic_cast<Job*>(decodeRecord(three));
    ASSERT_NE(got, nullptr);
    got->get_ref("test");
    EXPECT_EQ(got->stepCount(), 3);
    // Three in total since the reset, so neither of the refused decodes made a step.
    EXPECT_EQ(made, 3);
    got->rel_ref("test");
}

TEST(JobTest, ReferenceTraceNamesJobByNameAndAddress) {
    Job* j = new Job;
    j->job_name = "weekly";
    char name[64];
    // Formatted before the references change, because j is not touched again once its count has
    // dropped to 0.
    std::snprintf(name, sizeof name, "weekly(%p)", static_cast<void*>(j));
    ScopedCapture cap(D_REFCOUNT);
    j->get_ref("holder");
    // A null label is allowed and must appear in the trace as NULL.
    j->rel_ref(nullptr);
    std::vector<std::string> want = {
        std::string("+REF(JOB): ") + name + ": count incremented to 1, label holder.\n",
        std::string("-REF(JOB): ") + name + ": count decremented to 0, label NULL.\n",
    };
    EXPECT_EQ(cap->lines(), want);
}

TEST(JobTest, KeyedAndMatchedByIdentifier) {
    Job j;
    j.job_id = "c1.example.42";
    // The caller owns the key element and has to deallocate it.
    Element* k = j.key();
    EXPECT_TRUE(j.matches(k));
    k->deallocate();
    Element* other = Element::allocate_string("c1.example.43");
    // Has the same number as the end of the job's identifier but is an integer element, so the
    // kind of element matters too.
    Element* number = Element::allocate_int(42);
    EXPECT_FALSE(j.matches(other));
    EXPECT_FALSE(j.matches(number));
    EXPECT_FALSE(j.matches(nullptr));
    other->deallocate();
    number->deallocate();
}

TEST(JobTest, CoscheduleWalkReturnsEveryCoscheduledStepInOrder) {
    Job* j = new Job;
    j->get_ref("test");
    Step* steps[4];
    for (int i = 0; i < 4; ++i) {
        steps[i] = new Step;
        // Step 1 gets no StepVars at all, and step 3 gets them without the flag. The walk must
        // pass over both, leaving steps 0 and 2.
        if (i != 1) {
            auto* v = new StepVars;
            if (i != 3) v->flags |= StepVars::COSCHEDULE;
            steps[i]->stepVars(v);
        }
        j->addStep(steps[i]);
    }
    steps[2]->state_code = Step::COMPLETED;  // finished steps are still members here
    UiLink<JobStep>* c = nullptr;
    EXPECT_EQ(j->getFirstCoscheduleStep(c), steps[0]);
    EXPECT_EQ(j->getNextCoscheduleStep(c), steps[2]);
    // Step 3 is still ahead of the cursor here, but without the flag it is skipped and the walk
    // ends with null.
    EXPECT_EQ(j->getNextCoscheduleStep(c), nullptr);
    j->rel_ref("test");
}

}  // namespace
