// The central manager's process object: its state after construction, the allocators it
// registers, what the library decodes once it exists, its framework hooks, incMachineIndex and
// the order of its destruction.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <typeinfo>
#include <vector>

#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmFairShareHashtable.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/model/cmPCoreManager.h"
#include "cm/model/cmStep.h"
#include "config/GnConfig.h"
#include "job/CpuManager.h"
#include "job/GnMcm.h"
#include "job/GnPCore.h"
#include "job/McmManager.h"
#include "job/PCoreManager.h"
#include "support/CmSteps.h"
#include "support/RoundTrip.h"
#include "support/TempDir.h"
#include "support/TestScheduler.h"
#include "support/XdrWords.h"
#include "trans/ProcessNames.h"
#include "trans/TransSettings.h"

namespace {

// Decodes one record of words into a new element; null when the decoder refuses it.
Element* decodeWords(const std::vector<uint32_t>& words) {
    std::unique_ptr<GnStream> in = decodingStream(words);
    Element* e = nullptr;
    // The decoder makes the element itself, so e starts as null. After a refusal the result is
    // null whatever e was set to, so a half-read element cannot reach the caller.
    return Element::route_decode(*in, e) ? e : nullptr;
}

}  // namespace

// Reads the members of a newly made object directly. Later cases start from these values, for
// instance when they fill one queue and expect a count of exactly 1.
TEST(CmProcess, ConstructionLeavesEverythingEmptyAndIdle) {
    // Taken before the constructor runs, so that start_time can be bracketed between two clock
    // readings. time() counts whole seconds, so both comparisons must allow equality.
    time_t before = time(nullptr);
    cm process;
    // The constructor publishes the object through two static pointers, one of its own class and
    // one of the framework's base class. Both must name this same object.
    EXPECT_EQ(cm::thecm, &process);
    EXPECT_EQ(GnNetProcess::theGnNetProcess, &process);
    EXPECT_GE(process.start_time, before);
    EXPECT_LE(process.start_time, time(nullptr));
    EXPECT_EQ(process.MachineNumber, 0);
    EXPECT_EQ(process.max_top_dogs, 1);
    EXPECT_EQ(process.max_steps_running_per_machine, 2147483647);
    EXPECT_EQ(process.bridge_log_fd, -1);
    EXPECT_EQ(process.bridge_log_pipe[0], nullptr);
    EXPECT_EQ(process.bridge_log_pipe[1], nullptr);
    EXPECT_EQ(process.bridge_log_stream, nullptr);
    EXPECT_EQ(process.scheduler, nullptr);
    EXPECT_EQ(process.work_flag, 0);
    EXPECT_EQ(process.cumulative_dispatch_time, 0.0);
    EXPECT_EQ(process.mh_manager, nullptr);
    EXPECT_EQ(process.mh_machine, nullptr);
    EXPECT_EQ(process.mh_query_machine, nullptr);
    EXPECT_EQ(process.mh_partition_manager, nullptr);
    EXPECT_EQ(process.cluster_availability_vspace, nullptr);
    EXPECT_TRUE(process.fastpath_interrupt_enabled);
    EXPECT_FALSE(process.fastpath_interrupted || process.fastpath_step_arrived || process.reconfig_flag);
    EXPECT_TRUE(process.unix_socket_path.empty());
    // This is an assertion that ends the test, because the next line reads through the pointer.
    ASSERT_NE(process.fair_share_table, nullptr);
    EXPECT_STREQ(process.fair_share_table->name.c_str(), "globalCMFairShareHashtable");
    EXPECT_STREQ(process.dispatch_cycle_sync.name.c_str(), "[dispatch cycle]");
    EXPECT_TRUE(process.dispatch_cycle_sync.clusters.empty());
    // Addresses are compared, not contents: the synchronisation object has to work on the process
    // object's own lock, event and timer. With copies, a post or a lock taken on one side would
    // not be noticed on the other.
    EXPECT_EQ(&process.dispatch_cycle_sync.lock, &process._scale_across_lock);
    EXPECT_EQ(&process.dispatch_cycle_sync.event, &process.dispatch_cycle_sync_event);
    EXPECT_EQ(&process.dispatch_cycle_sync.timer, &process.dispatch_cycle_sync_timer);
    EXPECT_FALSE(process.dispatch_event.isPosted());
    EXPECT_FALSE(process.dispatch_cycle_sync_event.isPosted());
    EXPECT_FALSE(process.dispatch_cycle_sync_timer.is_running());

    // The counts are gathered first and checked in one loop. A failure prints the count but not
    // the tree it came from, so the position in this list is the only clue.
    int trees[] = {process.serverpath.count(),
                   process.global_steppath.count(),
                   process.jobpath.count(),
                   process.classpath.count(),
                   process.userpreemptedpath.count(),
                   process.systempreemptedpath.count(),
                   process.globalwaitpath.count(),
                   process.fastpath.count(),
                   process.RESserverpath.count(),
                   process.orphanpath.count(),
                   process.global_reservation_path.count(),
                   process.active_reservation_path.count()};
    for (int n : trees) EXPECT_EQ(n, 0);
    // Pointers are kept because the loop reads two members of each queue: its count and its
    // interval, which must both be zero.
    TimeDelayQueue* queues[] = {&process.InactiveQueue,         &process.RejectQueue,
                                &process.WallClockHardQueue,    &process.WallClockSoftQueue,
                                &process.AssignedQueue,         &process.DeferredQueue,
                                &process.ReservationSetupQueue, &process.ReservationStartQueue,
                                &process.ReservationEndQueue,   &process.ReservationRemoveQueue};
    for (TimeDelayQueue* q : queues) {
        EXPECT_EQ(q->count(), 0);
        EXPECT_EQ(q->interval, 0);
    }
    IntervalTimer* timers[] = {&process.ShowThreadCount, &process.MonitorMachines, &process.Rebalance,
                               &process.CleanMhPartitions, &process.MonitorLocalCMs};
    for (IntervalTimer* t : timers) EXPECT_EQ(t->interval, 0);
    // Rebalance is also asked whether it needs a lock, and the answer expected here is no.
    EXPECT_EQ(process.Rebalance.lock_needed(), 0);
    int vectors[] = {process.immediate_steps_list.size(),
                     process.new_jobs_list.size(),
                     process.machine_by_number.size(),
                     process.top_dogs.size(),
                     process.resource_allocations.size(),
                     process.change_resource_allocations.size(),
                     process.persistent_top_dogs.size(),
                     process.pending_status_steps.size(),
                     process.pending_status_commands.size(),
                     process.pending_status_steps_fastpath.size(),
                     process.pending_status_commands_fastpath.size()};
    for (int n : vectors) EXPECT_EQ(n, 0);
    EXPECT_EQ(process.machine_down_candidate_list.count, 0);
    EXPECT_EQ(process.globalMachineGroup.size(), 0u);
    // An empty table still has its buckets: size counts the entries, bucketCount the slots, so 0
    // and 47 belong together.
    EXPECT_EQ(process.globalMachineGroup.bucketCount(), 47u);
    EXPECT_EQ(process.scale_across_idle_steps.size(), 0u);
    EXPECT_EQ(process.scale_across_idle_steps.bucketCount(), 47u);

    // The process-wide trees and the reason texts exist before the object and stay empty.
    EXPECT_EQ(cm::UserList.count() + cm::GroupList.count() + cm::HoldList.count() + cm::MinumumList.count() +
                  cm::CompletedList.count(),
              0);
    // The size has to be settled before the two entries are indexed. The reasons live in a static
    // member, so text left there by another case in the same program would show up here.
    ASSERT_EQ(SchedulingReasons::reasons.size(), 2);
    EXPECT_TRUE(SchedulingReasons::reasons[0].empty());
    EXPECT_TRUE(SchedulingReasons::reasons[1].empty());
}

// Puts other allocators in place first, then makes the process object, so that finding the central
// manager's classes afterwards proves that its constructor registered them.
TEST(CmProcess, RegistersTheCentralManagersClassesWithTheLibrary) {
    // The library's own classes until the process object exists.
    Step::_allocFcn = []() -> Step* { return new Step; };
    Job::_allocFcn = []() -> Job* { return new Job; };
    Machine::_allocFcn = []() -> Machine* { return new GnMachine; };
    // These registrations are static and can outlive a process object made by an earlier case.
    // Without clearing them, the checks below could pass on what that case had left behind.
    CpuManager::registerAlloc(nullptr);
    McmManager::registerAlloc(nullptr);
    PCoreManager::registerAlloc(nullptr);
    GnMcm::registerAlloc(nullptr);
    GnPCore::registerAlloc(nullptr);
    // Walks the numeric ids between the two enumerators, hence the cast, so it also clears ids in
    // the range that have no class. It relies on the enumerators keeping their order.
    for (int type = GN_TASK_ALLOCATION; type <= GN_RESPONSE_SYNCHRONIZE; type++)
        context_factory().add_context_allocator(static_cast<GN_Type>(type), nullptr);

    cm process;
    // One row for each kind of object. The allocators return different pointer types, so make
    // converts each result to Context*, and is tests by dynamic_cast whether the central manager's
    // class lies behind it.
    struct Made {
        const char* what;
        std::function<Context*()> make;
        std::function<bool(Context*)> is;
    };
    const Made made[] = {
        {"step", [] { return Step::allocate(); }, [](Context* c) { return dynamic_cast<cmStep*>(c) != nullptr; }},
        {"job", [] { return Job::allocate(); }, [](Context* c) { return dynamic_cast<cmJob*>(c) != nullptr; }},
        {"machine", [] { return Machine::_allocFcn(); },
         [](Context* c) { return dynamic_cast<cmMachine*>(c) != nullptr; }},
        {"cpu manager", [] { return CpuManager::allocate(); },
         [](Context* c) { return dynamic_cast<cmCpuManager*>(c) != nullptr; }},
        {"mcm manager", [] { return McmManager::allocate(); },
         [](Context* c) { return dynamic_cast<cmMcmManager*>(c) != nullptr; }},
        {"core manager", [] { return PCoreManager::allocate(); },
         [](Context* c) { return dynamic_cast<cmPCoreManager*>(c) != nullptr; }},
        {"mcm", [] { return GnMcm::allocate(); }, [](Context* c) { return dynamic_cast<cmMcm*>(c) != nullptr; }},
        {"core", [] { return GnPCore::allocate(); }, [](Context* c) { return dynamic_cast<cmPCore*>(c) != nullptr; }},
    };
    for (const Made& m : made) {
        // Each object is made, tested and dropped within one pass, so a failing row does not keep
        // the later rows from running. The row's name goes into the failure message.
        Context* c = m.make();
        EXPECT_TRUE(m.is(c)) << m.what;
        dropContext(c);
    }

    // The factory makes each scale-across record as its class, which answers its own type id.
    struct Registered {
        GN_Type type;
        // Held by reference because a type_info cannot be copied. The objects that typeid names
        // last until the program ends, so the reference stays valid.
        const std::type_info& cls;
    };
    const Registered registered[] = {
        {GN_META_RESOURCE_ALLOCATION, typeid(MetaResourceAllocation)},
        {GN_TASK_ALLOCATION, typeid(TaskAllocation)},
        {GN_TASK_NODE_ALLOCATION, typeid(TaskNodeAllocation)},
        {GN_META_DATA, typeid(MetaData)},
        {GN_META_ORDER, typeid(MetaOrder)},
        {GN_META_RESPONSE, typeid(MetaResponse)},
        {GN_ORDER_FOR_SCHEDULING, typeid(MetaOrderForScheduling)},
        {GN_RESPONSE_FOR_SCHEDULING, typeid(MetaResponseForScheduling)},
        {GN_ORDER_ASSIGN_RESOURCES, typeid(MetaOrderAssignResources)},
        {GN_ORDER_UNASSIGN_RESOURCES, typeid(MetaOrderUnassignResources)},
        {GN_ORDER_START_STEP, typeid(MetaOrderStartStep)},
        {GN_ORDER_SCHEDULE_MAX_SUBSTEP, typeid(MetaOrderScheduleMaxSubStep)},
        {GN_ORDER_SYNCHRONIZE, typeid(MetaOrderSynchronize)},
        {GN_ORDER_UNSYNCHRONIZE, typeid(MetaOrderUnSynchronize)},
        {GN_ORDER_SCHEDULING_AID, typeid(MetaOrderSchedulingAid)},
        {GN_RESPONSE_STEP_ARRIVED, typeid(MetaResponseStepArrived)},
        {GN_RESPONSE_MAX_SUBSTEP, typeid(MetaResponseMaxSubStep)},
        {GN_RESPONSE_SCHEDULING_AID, typeid(MetaResponseSchedulingAid)},
        {GN_RESPONSE_SYNCHRONIZE, typeid(MetaResponseSynchronize)},
    };
    for (const Registered& r : registered) {
        Context* c = context_factory().allocate_context(r.type);
        // Stops on null, because typeid applied to a dereferenced null pointer throws
        // std::bad_typeid.
        ASSERT_NE(c, nullptr) << r.type;
        // typeid demands the exact class, where a dynamic_cast would also accept a subclass. A
        // type id registered with a neighbouring class of the same family is therefore noticed.
        EXPECT_EQ(typeid(*c), r.cls) << r.type;
        EXPECT_EQ(c->sub_type(), r.type);
        dropContext(c);
        // A record of the type decodes into the class.
        Element* e = decodeWords(Words().i(GN_CONTEXT).i(r.type).i(GN_END_OF_CONTEXT).w);
        // Three words are a complete record: the context marker, the type id and the end marker.
        // Fields between the last two may be missing, and the decoder still returns an object.
        ASSERT_NE(e, nullptr) << r.type;
        EXPECT_EQ(typeid(*e), r.cls) << r.type;
        dropContext(static_cast<Context*>(e));
    }
    // The ids between them that nobody registered stay unknown.
    EXPECT_EQ(context_factory().allocator(static_cast<GN_Type>(159)), nullptr);
}

// Sends a job with its step and then a machine through encoding and decoding. The nested objects
// are made by the decoder too, so each of them has to come out as the central manager's class and
// not as the library's.
TEST(CmProcess, DecodedStepsJobsAndMachinesAreTheCentralManagersClasses) {
    cm process;

    cmJob* job = makeJob("h.1");
    // The step is made inside the job, so encoding the job alone carries h.1.0 with it.
    cmStep* step = makeStep("h.1.0", job);
    Element* got = decodeRecord(encodeRecord(*job));
    cmJob* decoded = dynamic_cast<cmJob*>(got);
    ASSERT_NE(decoded, nullptr);
    // Takes a reference for the test on the decoded job, which the rel_ref below gives back. The
    // objects from makeJob and makeStep are released without a get_ref here.
    decoded->get_ref(nullptr);
    EXPECT_EQ(decoded->id(), string("h.1"));
    // The cursor starts as null and is set by getFirstJobStep. It belongs to this walk.
    UiLink<JobStep>* cursor = nullptr;
    JobStep* first = decoded->steps().getFirstJobStep(cursor);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<cmStep*>(first), nullptr);
    EXPECT_EQ(static_cast<Step*>(first)->id(), string("h.1.0"));
    decoded->rel_ref(nullptr);
    step->rel_ref(nullptr);
    job->rel_ref(nullptr);

    cmMachine* m = makeMachine("node1");
    // The topology must exist before encoding. With the arguments 4, 2, 2 the decoded machine
    // below has two mcms and two cores.
    m->buildTopology(4, 2, 2);
    cmMachine* dm = dynamic_cast<cmMachine*>(decodeRecord(encodeRecord(*m)));
    ASSERT_NE(dm, nullptr);
    dm->get_ref(nullptr);
    EXPECT_EQ(dm->name(), string("node1"));
    EXPECT_NE(dynamic_cast<cmCpuManager*>(dm->cpuManager()), nullptr);
    // The cpu manager is only looked at, so a mere expectation does for it. The mcm and core
    // managers are used further down, so a wrong class has to end the test here.
    ASSERT_NE(dynamic_cast<cmMcmManager*>(dm->mcmManager()), nullptr);
    ASSERT_NE(dynamic_cast<cmPCoreManager*>(dm->pcoreManager()), nullptr);
    EXPECT_EQ(dm->mcmManager()->count(), 2);
    UiLink<GnMcm>* mc = nullptr;
    // An empty list would pass this loop unchecked. The count of 2 verified just above rules that
    // out, as the size check does for the cores.
    for (GnMcm* mcm = dm->mcmManager()->getFirstMCM(mc); mcm; mcm = dm->mcmManager()->getNextMCM(mc))
        EXPECT_NE(dynamic_cast<cmMcm*>(mcm), nullptr);
    const SimpleVector<GnPCore*>& cores = dm->pcoreManager()->cores();
    ASSERT_EQ(cores.size(), 2);
    for (int i = 0; i < cores.size(); i++) EXPECT_NE(dynamic_cast<cmPCore*>(cores[i]), nullptr) << i;
    dm->rel_ref(nullptr);
    m->rel_ref(nullptr);
}

// Covers two kinds of refusal: a type id without an allocator, and a record that ends too early.
// Both must give null and no half-filled element.
TEST(CmProcess, RecordsOfUnknownTypesOrCutShortMakeNothing) {
    cm process;
    // A context of a type id nobody registered.
    EXPECT_EQ(decodeWords(Words().i(GN_CONTEXT).i(159).i(GN_END_OF_CONTEXT).w), nullptr);
    // A registered record whose end marker is missing.
    EXPECT_EQ(decodeWords(Words().i(GN_CONTEXT).i(GN_META_ORDER).w), nullptr);
    // A step record cut short in its middle: the step begun is given back (the leak checker
    // of the sanitizer build would see it otherwise).
    cmStep* step = makeStep("h.2.0");
    std::vector<uint32_t> words = encodedWords([&](GnStream& s) { return step->route(s); });
    // Keeps the three cuts apart. With 9 words they fall at 2, 4 and 8: just after the first two
    // words, in the middle, and one word short of the end.
    ASSERT_GT(words.size(), 8u);
    for (size_t cut : {size_t(2), words.size() / 2, words.size() - 1}) {
        // Copies the first cut words. Iterator offsets are signed, so the unsigned size is cast
        // before it is added.
        std::vector<uint32_t> part(words.begin(), words.begin() + static_cast<long>(cut));
        EXPECT_EQ(decodeWords(part), nullptr) << cut;
    }
    // The whole record still decodes.
    Element* whole = decodeWords(words);
    // The counter-check: the same words in full are accepted, so the refusals above are due to the
    // cuts and not to the content of the step.
    EXPECT_NE(dynamic_cast<cmStep*>(whole), nullptr);
    dropContext(static_cast<Context*>(whole));
    step->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Hooks

TEST(CmHooks, AnswerWithoutAConfiguration) {
    // The answers below are those given when no cluster record is installed. A case that installs
    // one has to take it out again, or this assertion ends the test.
    ASSERT_EQ(GnConfig::this_cluster, nullptr);
    TransSettings& ts = TransSettings::current();
    // The settings object is shared by the whole program, so the directory is saved here and put
    // back once the process object in the inner block is gone.
    string saved = ts.comm_directory;
    ts.comm_directory = "/var/gantrel/comm";
    {
        cm process;
        EXPECT_EQ(process.netprocessStreamPort(), 9614);
        EXPECT_STREQ(process.netprocessService(), NegotiatorService);
        EXPECT_STREQ(process.myName(), cmName);
        EXPECT_STREQ(process.myDCEName(), cmName_DCE);
        EXPECT_STREQ(process.myDebugName(), "cm_debug");
        EXPECT_EQ(process.transactionOrigin(), 3);
        EXPECT_EQ(process.default_timer_interval(), 60);
        EXPECT_EQ(process.init_resd(), 0);
        EXPECT_EQ(process.init_cm(), 0);
        EXPECT_EQ(process.cmHost(), NetProcess::OfficialHostname);
        // Starts with text in it, so that an empty result proves the hook clears the name and does
        // not simply leave its argument alone.
        string log("old");
        process.form_logfilename(log);
        EXPECT_TRUE(log.empty());

        // The pointer is kept because the check after the directory change compares addresses.
        const char* path = process.netprocessUnixPath();
        EXPECT_STREQ(path, (string("/var/gantrel/comm/") + NegotiatorUnixStreamFileName).c_str());
        // Computed once: a later change of the directory does not move it.
        ts.comm_directory = "/elsewhere";
        // EXPECT_EQ on two char pointers compares the pointers themselves. The second call must
        // therefore return the same buffer, not an equal text built anew.
        EXPECT_EQ(process.netprocessUnixPath(), path);
        EXPECT_STREQ(process.unix_socket_path.c_str(), path);

        // The returned configuration belongs to the caller, so the test deletes it. The cast
        // checks that the hook makes the central manager's kind and not the general one.
        GnConfig* cfg = process.allocateConfig();
        EXPECT_NE(dynamic_cast<GnConfigCM*>(cfg), nullptr);
        delete cfg;
    }
    ts.comm_directory = saved;
}

// The counterpart of the case without a configuration: the same hooks now answer from a record
// read from a file, and two of them must not be swayed by it.
TEST(CmHooks, ReadTheLocalClusterRecord) {
    TempDir dir;
    // The stream is a temporary, destroyed at the end of this statement. The file is thereby
    // flushed and closed before the reader opens it.
    std::ofstream(dir.file("gantrel.cfg")) << "COMM = " << dir.path() << "/\n"
                                           << "NEGOTIATOR_STREAM_PORT = 9777\n"
                                              "NEGOTIATOR_LOG = /logs/NegotiatorLog\n"
                                              "NEGOTIATOR_DEBUG = D_SCHED D_LOCK\n"
                                              "MAX_NEGOTIATOR_LOG = 123456\n"
                                              "NEGOTIATOR_LOG_BUFFER = 77\n"
                                              "TRUNC_NEGOTIATOR_LOG_ON_OPEN = TRUE\n";
    GnConfig::setConfigFile(dir.file("gantrel.cfg").c_str());
    GnConfigCM reader;
    // A successful read returns 1 and leaves this_cluster set, which the hooks below depend on.
    ASSERT_EQ(reader.read(), 1);
    ASSERT_NE(GnConfig::this_cluster, nullptr);

    cm process;
    EXPECT_EQ(process.netprocessStreamPort(), 9777);
    string log;
    process.form_logfilename(log);
    EXPECT_STREQ(log.c_str(), "/logs/NegotiatorLog");
    EXPECT_STREQ(process.get_debugflags().c_str(), "D_SCHED D_LOCK");
    EXPECT_EQ(process.get_max_log_size(), 123456);
    EXPECT_EQ(process.get_max_logbuffer_size(), 77);
    // Only compared with zero, since the file says TRUE and the hook answers with a number.
    EXPECT_NE(process.get_trunc_on_open(), 0);
    // Fixed answers whatever the configuration says.
    EXPECT_EQ(process.transactionOrigin(), 3);
    EXPECT_EQ(process.default_timer_interval(), 60);
    // The directory is used as written: its trailing slash doubles the one added.
    std::string expected = dir.path() + "//" + NegotiatorUnixStreamFileName;
    EXPECT_STREQ(process.netprocessUnixPath(), expected.c_str());
    // Asked twice: the first call builds the path, and the second has to give the same text
    // without adding the file name again.
    EXPECT_STREQ(process.netprocessUnixPath(), expected.c_str());

    // The next case in this process starts without a configuration in force.
    struct Uninstall : GnConfigCM {
        using GnConfig::install;
    };
    // The using declaration in the local subclass makes install callable from here. Null takes the
    // cluster record out of force, which AnswerWithoutAConfiguration asserts before it begins.
    Uninstall::install(nullptr);
}

// ---------------------------------------------------------------------------------------------
// incMachineIndex

namespace {

// Records the machines it is told of.
class RecordingScheduler : public TestScheduler {
public:
    // Keeps the number and the address in the order of the calls. No reference is taken, so the
    // machines have to stay alive until the list has been compared.
    void addMachine(int number, cmMachine& m) override { told.push_back({number, &m}); }
    std::vector<std::pair<int, cmMachine*>> told;
};

}  // namespace

TEST(CmProcess, IncMachineIndexTellsTheSchedulerWhenThereIsOne) {
    cm process;
    cmMachine* a = makeMachine("a");
    cmMachine* b = makeMachine("b");
    // Making a machine already numbers it: a gets 0, b gets 1, and the counter stands at 2 before
    // incMachineIndex is called. The assertion also covers the two indexed reads below.
    ASSERT_EQ(process.MachineNumber, 2);

    // Without a scheduler nothing changes.
    process.incMachineIndex(a);
    EXPECT_EQ(process.MachineNumber, 2);
    EXPECT_EQ(process.machine_by_number.size(), 2);
    EXPECT_EQ(process.machine_by_number[0], a);
    EXPECT_EQ(process.machine_by_number[1], b);
    EXPECT_EQ(process.scheduler, nullptr);

    // With one, every call hands that machine and its number over, also a second time.
    auto* s = new RecordingScheduler;
    // From here on the process object owns the scheduler and deletes it in its destructor, so the
    // test must not delete it as well.
    process.scheduler = s;
    process.incMachineIndex(b);
    process.incMachineIndex(a);
    process.incMachineIndex(b);
    // The order is that of the calls, not of the numbers: b, a, b gives 1, 0, 1. The repeated b
    // shows that machines already reported are not filtered out.
    std::vector<std::pair<int, cmMachine*>> expected = {{1, b}, {0, a}, {1, b}};
    EXPECT_EQ(s->told, expected);
    EXPECT_EQ(process.MachineNumber, 2);
    // The machines are released only now, after the last use of the addresses recorded by the
    // scheduler.
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Destruction

namespace {

// What the scheduler's destructor finds of the process object.
struct Seen {
    bool ran = false;
    bool object = false;
    bool base = false;
    // A count cannot be -1, so a destructor that never ran, or that returned early, can be told
    // from one that found the queue empty.
    int deferred = -1;
    int fastpath = -1;
    int servers = -1;
};

// In its destructor looks at a queue and two trees that the test filled and empties them.
class WitnessScheduler : public TestScheduler {
public:
    // The results go to an object outside the scheduler, held by reference, because the scheduler
    // no longer exists when they are read. The step and machine are kept as plain pointers, so the
    // test has to hold them alive.
    WitnessScheduler(Seen& s, cmStep* st, cmMachine* m) : seen(s), step(st), machine(m) {}
    ~WitnessScheduler() override {
        cm* c = cm::thecm;
        seen.ran = true;
        seen.object = c != nullptr;
        // Without a process object there is nothing to count. Returning here leaves base false and
        // the counts at -1, so the test fails on its expectations and does not crash.
        if (!c) return;
        seen.base = GnNetProcess::theGnNetProcess == c;
        // All three counts are read before the first dequeue, which would lower them.
        seen.deferred = c->DeferredQueue.count();
        seen.fastpath = c->fastpath.count();
        seen.servers = c->serverpath.count();
        // Empties the containers while they still exist, so that their own destructors find no
        // entries of this test. This works only because the scheduler goes first.
        c->DeferredQueue.dequeue(step);
        c->fastpath.dequeue(step);
        c->serverpath.dequeue(machine);
    }
    Seen& seen;
    cmStep* step;
    cmMachine* machine;
};

}  // namespace

// A scheduler may reach into the queues and trees while it is being destroyed, so they have to be
// intact until its destructor has returned. A witness placed as the scheduler reports what it
// found.
TEST(CmProcess, DestructionDeletesTheSchedulerBeforeAnyQueueOrTree) {
    Seen seen;
    // Made with new so that the test chooses the moment of destruction and can look at the results
    // afterwards. Seen is declared first and outlives it.
    cm* process = new cm;
    cmStep* step = makeStep("h.3.0");
    // Dates the start an hour ahead, 3600 seconds, so that the deferred step does not fall due
    // while the test runs.
    step->deferred_start_date = static_cast<int32_t>(time(nullptr)) + 3600;
    cmMachine* m = makeMachine("n1");
    ASSERT_EQ(process->DeferredQueue.enqueue(step), 1);
    ASSERT_EQ(process->fastpath.enqueue(step, nullptr), 1);
    ASSERT_EQ(process->serverpath.enqueue(m, nullptr), 1);
    // Set once the containers are filled, because the witness needs the very step and machine that
    // it will take out again.
    process->scheduler = new WitnessScheduler(seen, step, m);
    // A new process object has null here. Setting it gives the destructor a machine to deal with
    // as well.
    process->mh_machine = new cmMhMachine;
    delete process;

    EXPECT_TRUE(seen.ran);
    EXPECT_TRUE(seen.object);
    EXPECT_TRUE(seen.base);
    // A count of 1 in each place shows that neither the queue nor the trees had been emptied or
    // destroyed when the scheduler's destructor ran.
    EXPECT_EQ(seen.deferred, 1);
    EXPECT_EQ(seen.fastpath, 1);
    EXPECT_EQ(seen.servers, 1);
    // Both static pointers are null afterwards, although the witness still found them set. They
    // are thus cleared later than the scheduler is deleted.
    EXPECT_EQ(cm::thecm, nullptr);
    EXPECT_EQ(GnNetProcess::theGnNetProcess, nullptr);
    // The one reference left is the test's own: what the queue and the tree did to the count has
    // been undone by the witness.
    EXPECT_EQ(step->display_ref(), 1);
    step->rel_ref(nullptr);
    m->rel_ref(nullptr);
}
