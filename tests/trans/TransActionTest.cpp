/*
 * Exercises the transaction classes, the driver that runs them, the command table, the per-machine
 * counters and the command names. The driver tests hand CommandDriver a stream and a machine, and
 * the driver makes the transaction itself, so a test never holds that object. What happened is
 * read back from file-level variables, the machine's counters or captured log text. The small
 * subclasses at the top write those variables, and the fixture resets them before each driver
 * test. The remaining tests build their objects directly and need no fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "thread/Thread.h"
#include "trans/CommandDriver.h"
#include "trans/CommandTable.h"
#include "trans/InboundTransAction.h"
#include "trans/Machine.h"
#include "trans/OutboundTransAction.h"
#include "trans/TransActionCounter.h"
#include "trans/TransactionName.h"

namespace {

std::vector<std::string> g_calls;
int g_destroyed = 0;

// Records the execution steps; asks for `repeats` extra executions and ends with `end_status`.
class Recorder : public InboundTransAction {
public:
    Recorder(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    ~Recorder() override { ++g_destroyed; }
    void set_thread_control() override {
        g_calls.push_back("control");
        // The base version still runs, so recording the step does not replace its work; do_command
        // then looks at whether the thread has the control.
        InboundTransAction::set_thread_control();
    }
    void log_trans_start() override { g_calls.push_back("start"); }
    void do_command() override {
        g_calls.push_back(Thread::hasControl() ? "command+control" : "command");
        // The counter is static and drops on every execution: with repeats = 1 the first pass sees
        // 1 and asks again, the second sees 0 and stops, leaving -1. A test that relies on it
        // therefore needs the reset in SetUp.
        if (repeats-- > 0) executeAgain();
        status = end_status;
    }
    void log_trans_end() override { g_calls.push_back("end"); }
    static int repeats;
    static int end_status;
};
int Recorder::repeats = 0;
int Recorder::end_status = 1;

class Filtered : public Recorder {
public:
    using Recorder::Recorder;
    // A nonzero result vetoes the transaction; the inherited default is 0, which lets it run.
    int commandFilter() override { return 1; }
};

class Out : public OutboundTransAction {
public:
    explicit Out(int command = 90) : OutboundTransAction(command, GN_STREAM_SOCKET) {}
    // Shares its counter with Recorder, and objects on the stack count too, so a test that checks
    // the counter must zero it first.
    ~Out() override { ++g_destroyed; }
    void do_command() override {}
};

struct DriverFixture : ::testing::Test {
    void SetUp() override {
        g_calls.clear();
        g_destroyed = 0;
        Recorder::repeats = 0;
        Recorder::end_status = 1;
        machine = Machine::get_machine("driver-peer");
        // The machine is fetched by the same name for every test, so counts left by an earlier one
        // must not leak into the exact comparisons.
        machine->transactionCounter().clear();
    }
    void TearDown() override { machine->rel_ref(nullptr); }
    int count(int kind) { return machine->transactionCounter().getCount(kind); }
    Machine* machine = nullptr;
};

// A stream over one end of a connected socket pair, as a listener hands it to a driver.
struct SocketStream {
    SocketStream() {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        stream = new GnStream(new GnSocket(fds[0]));
        other = fds[1];
    }
    // Closes only the far end itself, because fds[0] was handed to the GnSocket under the stream.
    ~SocketStream() {
        delete stream;
        close(other);
    }
    int fds[2];
    int other;
    GnStream* stream;
};

}  // namespace

// A new transaction starts with no references, so the first get_ref answers 1. The release that
// reaches 0 deletes the object, after which t must not be touched.
TEST(TransActionTest, ReferenceCountDeletesAtZeroAndAbortsBelow) {
    g_destroyed = 0;
    Out* t = new Out;
    EXPECT_EQ(t->get_ref("a"), 1);
    EXPECT_EQ(t->get_ref(nullptr), 2);
    EXPECT_EQ(t->rel_ref("a"), 1);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(t->rel_ref(nullptr), 0);
    EXPECT_EQ(g_destroyed, 1);
    // The statement runs in a child process, so neither the abort nor its effect on g_destroyed
    // reaches this one. The empty pattern accepts whatever the child prints.
    EXPECT_DEATH(
        {
            Out* u = new Out;
            u->rel_ref(nullptr);
        },
        "");
}

// The word holds the upper route in its top 4 bits, the lower route in the next 4 and the command
// in the low 24. For command 93 (0x5D) with routes 9 and 4 that gives 0x9400005D.
TEST(TransActionTest, OutboundRouteFlagPacksCommandAndRouteFields) {
    struct Case {
        int command, upper, lower;
        uint32_t word;
    } cases[] = {
        {3, 3, 2, 0x32000003u},
        {93, 9, 4, 0x9400005Du},
        {0x1234567, 0, 0, 0x234567u},     // the id keeps its low 24 bits
        {90, 0x1F, 0x12, 0xF200005Au},    // each field keeps its low 4 bits
    };
    for (const Case& c : cases) {
        Out t(c.command);
        t.setUpperRoute(c.upper);
        t.setLowerRoute(c.lower);
        EXPECT_EQ(t.routeFlag(), c.word) << c.command;
    }
    Out plain;
    EXPECT_EQ(plain.routeFlag(), 90u);
    EXPECT_EQ(plain.reInit(5), 1);  // the default retries
}

TEST(TransActionTest, InboundDefaultsComeFromTheStream) {
    datum d;
    GnStream s(&d, false);
    s.setRouteFlag(0x27000015u);
    s.setRemoteVersion(132);
    Recorder r(s, nullptr);
    EXPECT_EQ(r.routeFlag(), 0x27000015u);
    // The id is the low 24 bits of the route flag, 0x15 = 21; the route fields 2 and 7 are masked
    // away.
    EXPECT_EQ(r.commandId(), 21);
    EXPECT_EQ(r.remoteVersion(), 132);
    EXPECT_EQ(r.commandFilter(), 0);
    EXPECT_EQ(r.validateFailure(), 1);
    EXPECT_EQ(r.failure, 1);
    EXPECT_EQ(r.status, 1);
}

TEST(TransActionTest, RequesterNameIsReplacedByTheAuthenticatedUser) {
    datum d;
    GnStream s(&d, false);
    s.setIdentity("alice", false, "alice (uid 1000)");
    Recorder r(s, nullptr);
    string claimed = "root";
    // The argument is both input and output: the claimed name is overwritten in place with the
    // stream's identity.
    r.replaceRequesterName(claimed);
    EXPECT_EQ(claimed, "alice");
}

TEST_F(DriverFixture, RunsEachExecutionInOrderAndGivesUpTheControl) {
    SocketStream ss;
    Recorder::repeats = 1;
    int rc = CommandDriver<Recorder>::run(*ss.stream, machine, nullptr);
    EXPECT_EQ(rc, 1);
    std::vector<std::string> want = {"control", "start", "command+control", "end",
                                     "control", "start", "command+control", "end"};
    EXPECT_EQ(g_calls, want);
    EXPECT_FALSE(Thread::hasControl());
    // Two executions, yet one destruction and one inbound count: the same object is run again, and
    // a repeat is not a new transaction.
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(count(TransActionCounter::INBOUND), 1);
    EXPECT_EQ(count(TransActionCounter::FAILED_INBOUND), 0);
}

TEST_F(DriverFixture, FailedStatusIsCountedAndAnswersZero) {
    SocketStream ss;
    Recorder::end_status = 0;
    EXPECT_EQ(CommandDriver<Recorder>::run(*ss.stream, machine, nullptr), 0);
    EXPECT_EQ(count(TransActionCounter::INBOUND), 1);
    EXPECT_EQ(count(TransActionCounter::FAILED_INBOUND), 1);
}

TEST_F(DriverFixture, GoodStatusWithoutConnectionAnswersZeroAndIsNoFailure) {
    datum d;
    GnStream memory(&d, false);
    // A stream over a datum has no socket, so the answer is 0 although the transaction's own
    // status stays 1.
    EXPECT_EQ(CommandDriver<Recorder>::run(memory, machine, nullptr), 0);
    SocketStream ss;
    ss.stream->socket()->close();  // the connection was lost during the run
    EXPECT_EQ(CommandDriver<Recorder>::run(*ss.stream, machine, nullptr), 0);
    EXPECT_EQ(count(TransActionCounter::FAILED_INBOUND), 0);
    EXPECT_EQ(count(TransActionCounter::INBOUND), 2);
}

TEST_F(DriverFixture, FilterStopsTheTransactionWithItsMessage) {
    ScopedCapture cap(D_PROTOCOL);
    set_dprintf_command("gntest");
    SocketStream ss;
    // Vetoed: no failure, but the connection carries nothing more (its request is left unread).
    EXPECT_EQ(CommandDriver<Filtered>::run(*ss.stream, machine, nullptr), 0);
    // Even "control" is absent, so the veto comes before the first recorded step, while the
    // transaction still counts as inbound.
    EXPECT_TRUE(g_calls.empty());
    EXPECT_NE(cap->all().find("gntest: Filter prevented transaction from executing.\n"), std::string::npos);
    EXPECT_EQ(count(TransActionCounter::INBOUND), 1);
    EXPECT_EQ(count(TransActionCounter::FAILED_INBOUND), 0);
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(DriverFixture, TracesTheReferenceWithTheDriverSignature) {
    ScopedCapture cap(D_REFCOUNT);
    SocketStream ss;
    CommandDriver<Recorder>::run(*ss.stream, machine, nullptr);
    std::string log = cap->all();
    // This is matched as literal text, so renaming Recorder, moving it out of the unnamed
    // namespace or changing the parameters of run means updating the string.
    const char* sig = "static int CommandDriver<CMD>::run(GnStream&, Machine*, void*) [with CMD = {anonymous}::Recorder]";
    EXPECT_NE(log.find(std::string(sig) + ": Transaction["), std::string::npos) << log;
    EXPECT_NE(log.find("] reference count incremented to 1\n"), std::string::npos);
    EXPECT_NE(log.find("] reference count decremented to 0\n"), std::string::npos);
}

TEST(CommandTableTest, EntriesServeTheirIdsOnly) {
    CommandTable table(207);
    EXPECT_EQ(table.set(21, "CleanMachCmd", CommandSenders::DAEMON, CommandDriver<Recorder>::run), 1);
    // Setting an id again replaces its entry, so the senders read back below are the later ones.
    EXPECT_EQ(table.set(21, "CleanMachCmd", CommandSenders::ADMINISTRATOR, CommandDriver<Recorder>::run), 1);
    EXPECT_EQ(table.set(147, "QueryJobSchedd", CommandSenders::ANY_USER, CommandDriver<Recorder>::run), 1);
    // A table of size 207 takes ids 0 to 206; the size itself and negative ids are refused with 0.
    EXPECT_EQ(table.set(207, "Beyond", CommandSenders::ANY_USER, CommandDriver<Recorder>::run), 0);
    EXPECT_EQ(table.set(-1, "Below", CommandSenders::ANY_USER, CommandDriver<Recorder>::run), 0);
    EXPECT_EQ(table.setRefusalAnswer(21, -1), 1);
    EXPECT_EQ(table.setRefusalAnswer(207, -1), 0);
    EXPECT_EQ(table.driver(21), &CommandDriver<Recorder>::run);
    EXPECT_EQ(table.driver(147), table.driver(21));
    EXPECT_EQ(table.name(21), "CleanMachCmd");
    EXPECT_EQ(table.senders(21), CommandSenders::ADMINISTRATOR);
    EXPECT_EQ(table.senders(147), CommandSenders::ANY_USER);
    int answer = 0;
    EXPECT_TRUE(table.refusalAnswer(21, answer));
    EXPECT_EQ(answer, -1);
    EXPECT_FALSE(table.refusalAnswer(147, answer));
    // Unset ids inside the range, such as 206, and ids outside it, such as 207, both give a null
    // driver.
    for (int id : {0, 20, 22, 206, 207, 5000, -3}) EXPECT_EQ(table.driver(id), nullptr) << id;
    EXPECT_EQ(table.name(9999), "");
}

TEST(TransActionCounterTest, CountsEachKindAndAccumulates) {
    TransActionCounter a, b;
    for (int k = 0; k < 6; ++k)
        for (int i = 0; i <= k; ++i) a.incrData(k);
    // Kinds outside 0 to 5 are ignored without disturbing their neighbours.
    a.incrData(6);
    a.incrData(-1);
    b.incrData(TransActionCounter::FAILED_OUTBOUND);
    b.accumData(a);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(a.getCount(k), k + 1) << k;
    // Accumulating adds to what is there: b's own 1 plus a's 6 makes 7, and a keeps its counts.
    EXPECT_EQ(b.getCount(5), 7);
    EXPECT_EQ(b.getCount(0), 1);
    EXPECT_EQ(a.getCount(6), 0);
}

TEST(TransactionNameTest, NamesKnownIdsAndNumbersOthers) {
    EXPECT_STREQ(transaction_name(static_cast<AllCommands>(7)), "JobNew");
    EXPECT_STREQ(transaction_name(static_cast<AllCommands>(147)), "QueryJobSchedd");
    EXPECT_STREQ(transaction_name(static_cast<AllCommands>(13)), "ConfigStats");
    // An id without a name gets its number as text, but a far larger one falls back to a fixed
    // string.
    EXPECT_STREQ(transaction_name(static_cast<AllCommands>(250)), "Command 250");
    EXPECT_STREQ(transaction_name(static_cast<AllCommands>(100000)), "Unknown Command");
}
