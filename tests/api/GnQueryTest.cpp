// The job and machine queries against the fixture query server, run for real on loopback TCP
// and on its Unix socket in a temporary directory.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiProcess.h"
#include "api/GnQueryJobs.h"
#include "api/GnQueryMachines.h"
#include "job/GnMachine.h"
#include "job/Job.h"
#include "job/Step.h"
#include "support/QueryCluster.h"

namespace {

// A job as "<id>: <step id> <step id> ..." for comparisons.
std::string describe(Job* job) {
    // The cursor holds the position in the step list and has to start as null; getFirstJobStep and
    // getNextJobStep both move it. The list hands out the base type, so an entry that is not a
    // Step is left out of the text.
    std::string out = job->id().str() + ":";
    UiLink<JobStep>* cursor = nullptr;
    for (JobStep* s = job->steps().getFirstJobStep(cursor); s; s = job->steps().getNextJobStep(cursor))
        if (Step* st = dynamic_cast<Step*>(s)) out += " " + st->id().str();
    return out;
}

// Runs the query and drains it: getObjs sends the request, fills count and err and returns the
// first job, and nextObj gives the others until null. Each job is turned into text at once, so no
// job pointer outlives the loop.
std::vector<std::string> answer(GnQueryJobs& q, int& count, int& err) {
    std::vector<std::string> jobs;
    for (Job* j = q.getObjs(GN_CM, nullptr, &count, &err); j; j = q.nextObj()) jobs.push_back(describe(j));
    return jobs;
}

// NULL-terminated word lists for setRequest.
struct Words {
    std::vector<std::string> texts;
    std::vector<char*> ptrs;
    // texts is declared before ptrs and filled first, and the loop goes by reference, so the
    // pointers lead into the stored strings and not into temporaries. They stay good only while
    // this object lives, and a copy of it would still point into the first one.
    Words(std::initializer_list<const char*> w) : texts(w.begin(), w.end()) {
        for (std::string& t : texts) ptrs.push_back(t.data());
        ptrs.push_back(nullptr);
    }
    char** get() { return ptrs.data(); }
};

struct Transport {
    const char* name;
    bool unix_socket;
};

class GnQueryTest : public QueryClusterTest, public ::testing::WithParamInterface<Transport> {
protected:
    // The central manager as this machine (its Unix socket) or as 127.0.0.1 (loopback TCP).
    void SetUp() override {
        // The base fixture goes first, since the configuration is written on top of what it has
        // set up.
        QueryClusterTest::SetUp();
        configure(dir_, GetParam().unix_socket ? thisHost() : "127.0.0.1");
    }
    // The part of the server's request log that tells which way the request came in.
    std::string via() const { return GetParam().unix_socket ? "via=unix" : "via=tcp"; }
};

}  // namespace

TEST_P(GnQueryTest, JobAndStepListsReturnExactlyTheNamedJobsEachOnce) {
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    GnQueryJobs q;
    // The two lists overlap on purpose. fixture.3 is named as a job and again through its step
    // fixture.3.2, yet comes back once with all three steps, while fixture.1 is named only through
    // a step and comes back with that step alone. fixture.9 and fixture.1.7 match nothing and
    // cause no error, so the count is 2.
    Words jobs{"fixture.3", "fixture.9"}, steps{"fixture.1.1", "fixture.3.2", "fixture.1.7"};
    ASSERT_EQ(q.setRequest(QueryParms::QUERY_JOB_LIST, jobs.get()), 0);
    ASSERT_EQ(q.setRequest(QueryParms::QUERY_STEP_LIST, steps.get()), 0);
    // The requester's name comes from the connection, never from the record.
    q.parms().user_name = "claimed-user";
    // Both start from values the query must overwrite, so a call that left them untouched would
    // fail the checks below.
    int count = -1, err = 1;
    std::vector<std::string> got = answer(q, count, err);
    EXPECT_EQ(err, 0) << errorText() << server.output();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(got,
              (std::vector<std::string>{"fixture.3: fixture.3.0 fixture.3.1 fixture.3.2", "fixture.1: fixture.1.1"}));

    std::vector<std::string> log = server.requests();
    // Two setRequest calls still make a single request: its flags 0x6 are the job-list and
    // step-list bits joined, and both lists travel in the order given, with the unknown names
    // included.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0],
              "command=31 " + via() + " user=" + me() +
                  " flags=0x6 jobs=fixture.3,fixture.9 steps=fixture.1.1,fixture.3.2,fixture.1.7 hosts= users= specs=");
}

TEST_P(GnQueryTest, AllJobsWithTheFieldListInOrderUnderEitherCommand) {
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    // The standard listing's fields of gnq.
    const int fields[] = {22013, 22001, 22003, 22002, 22010, 22009, 6001,  40006, 40012, 23004, 42003,
                          40051, 40052, 40010, 40002, 40048, 40082, 40084, 40085, 40086, 40087, 40088,
                          40097, 40089, 40090, 42061, 42062, 42063, 42064, 42065, 42066, 42073};
    std::string specs;
    for (int f : fields) specs += (specs.empty() ? "" : ",") + std::to_string(f);
    // One server answers both rounds and its log keeps growing, so the check at the end of the
    // loop looks at the last entry.
    for (int command : {GnQueryJobs::COMMAND, GnQueryJobs::COMMAND_SCHEDD}) {
        SCOPED_TRACE(command);
        GnQueryJobs q;
        q.setCommand(command);
        ASSERT_EQ(q.setRequest(QueryParms::QUERY_ALL, nullptr), 0);
        // The count is passed by hand and has to match the length of the array above, 32.
        q.addSpecifications(fields, 32);
        int count = -1, err = 1;
        std::vector<std::string> got = answer(q, count, err);
        EXPECT_EQ(err, 0) << errorText();
        EXPECT_EQ(count, 3);
        EXPECT_EQ(got, (std::vector<std::string>{"fixture.1: fixture.1.0 fixture.1.1", "fixture.2: fixture.2.0",
                                                 "fixture.3: fixture.3.0 fixture.3.1 fixture.3.2"}));
        // Asking again after the last object keeps giving null.
        EXPECT_EQ(q.nextObj(), nullptr);
        ASSERT_FALSE(server.requests().empty());
        EXPECT_EQ(server.requests().back(), "command=" + std::to_string(command) + " " + via() + " user=" + me() +
                                                " flags=0x1 jobs= steps= hosts= users= specs=" + specs);
    }
}

TEST_P(GnQueryTest, AnswerWithoutObjectsIsMinusSixWithoutAMessage) {
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    GnQueryJobs q;
    // The server has no job fixture.9. A query that matches nothing is told apart from a failed
    // one: it has its own code and leaves the error text empty.
    Words none{"fixture.9"};
    ASSERT_EQ(q.setRequest(QueryParms::QUERY_JOB_LIST, none.get()), 0);
    int count = -1, err = 0;
    EXPECT_EQ(q.getObjs(GN_CM, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, GN_API_NONE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(errorText(), "");
}

TEST_P(GnQueryTest, RefusalIsMinusSeventeenWithOneMessage) {
    QueryServerChild server;
    // The options make the server refuse with code -17, and the same number has to show up in the
    // message.
    ASSERT_TRUE(startServer(server, dir_, {"-R", "-17"})) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    GnQueryJobs q;
    ASSERT_EQ(q.setRequest(QueryParms::QUERY_ALL, nullptr), 0);
    int count = -1, err = 0;
    EXPECT_EQ(q.getObjs(GN_CM, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, GN_API_REFUSED);
    EXPECT_EQ(count, 0);
    std::string text = errorText();
    EXPECT_NE(text.find("Gantr_negotiator"), std::string::npos) << text;
    EXPECT_NE(text.find("refused the query (code -17)"), std::string::npos) << text;
    // One line break in the whole text means one message, so no second layer has reported the same
    // refusal again.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_P(GnQueryTest, MachinesByHostAndAll) {
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    struct Case {
        int flags;
        std::vector<const char*> hosts;
        std::vector<std::string> expected;
    } cases[] = {
        {QueryParms::QUERY_HOST, {"m3", "nosuch", "m1"}, {"m1", "m3"}},
        {QueryParms::QUERY_ALL, {}, {"m1", "m2", "m3"}},
    };
    // The hosts are asked for as m3, nosuch, m1 and come back as m1, m3: the order is the
    // server's, and the unknown name is dropped without an error.
    for (const Case& c : cases) {
        GnQueryMachines q;
        std::vector<char*> list;
        for (const char* h : c.hosts) list.push_back(const_cast<char*>(h));
        // The list ends in null even when it has no hosts, as for QUERY_ALL.
        list.push_back(nullptr);
        ASSERT_EQ(q.setRequest(c.flags, list.data(), 1, 0), 0);
        int count = -1, err = 1;
        std::vector<std::string> got;
        for (GnMachine* m = q.getObjs(GN_CM, nullptr, &count, &err); m; m = q.nextObj()) got.push_back(m->name().str());
        EXPECT_EQ(err, 0) << errorText();
        EXPECT_EQ(count, static_cast<int>(c.expected.size()));
        EXPECT_EQ(got, c.expected);
    }
}

TEST_P(GnQueryTest, StoppedServerIsAFailureWithOneClearMessage) {
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    // The server goes away only after the command has been set up, so the configuration still
    // names a real port or socket with nobody behind it.
    EXPECT_EQ(server.stop(), 0) << server.output();
    GnQueryJobs q;
    ASSERT_EQ(q.setRequest(QueryParms::QUERY_ALL, nullptr), 0);
    int count = -1, err = 0;
    EXPECT_EQ(q.getObjs(GN_CM, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, GN_API_NO_CONNECTION);
    EXPECT_EQ(count, 0);
    std::string text = errorText();
    EXPECT_NE(text.find("Cannot connect to Gantr_negotiator"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // The process object knows which central manager it tried.
    EXPECT_EQ(ApiProcess::theApiProcess->lastCmHost().str(), GetParam().unix_socket ? thisHost() : "127.0.0.1");
}

// The last argument names each instance, so a failure reads as GnQueryTest.<test>/loopback or
// /unix and not as a bare index.
INSTANTIATE_TEST_SUITE_P(Transports, GnQueryTest,
                         ::testing::Values(Transport{"loopback", false}, Transport{"unix", true}),
                         [](const ::testing::TestParamInfo<Transport>& i) { return std::string(i.param.name); });

// Answers that cannot be read: a failure code and one message; what was decoded is freed.
class GnQueryBadAnswerTest : public QueryClusterTest {};

TEST_F(GnQueryBadAnswerTest, TruncatedUnregisteredOrOverlongAnswerFailsWithOneMessage) {
    configure(dir_, "127.0.0.1");
    // Every mode gets a fresh server that spoils its answers in that one way. The stop() check at
    // the end makes sure the server itself ended well, so the failure comes from reading the
    // answer and not from a crash on the other side.
    for (const char* mode : {"truncate", "type", "count"}) {
        SCOPED_TRACE(mode);
        QueryServerChild server;
        ASSERT_TRUE(startServer(server, dir_, {"-b", mode})) << server.error();
        ASSERT_TRUE(becomeCommand(dir_));
        GnQueryJobs q;
        ASSERT_EQ(q.setRequest(QueryParms::QUERY_ALL, nullptr), 0);
        int count = -1, err = 0;
        EXPECT_EQ(q.getObjs(GN_CM, nullptr, &count, &err), nullptr);
        EXPECT_EQ(err, GN_API_NO_ANSWER);
        EXPECT_EQ(count, 0);
        // Objects decoded before the fault was met are not left in the query.
        EXPECT_EQ(q.objectCount(), 0);
        std::string text = errorText();
        EXPECT_NE(text.find("The answer of Gantr_negotiator on host 127.0.0.1"), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_EQ(server.stop(), 0) << server.output();
    }
}

// A job query answered with machines is refused: the objects are not of the query's kind.
TEST_F(GnQueryBadAnswerTest, ObjectsOfAnotherKindAreRefused) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    // The general class lets command and object kind disagree: the command asks for machines while
    // the query expects jobs, so a well-formed answer still has to be refused.
    GnQuery q(GnQueryMachines::COMMAND, GN_JOB);
    ASSERT_EQ(q.setRequest(QueryParms::QUERY_ALL, nullptr), 0);
    int count = -1, err = 0;
    EXPECT_EQ(q.getObjs(GN_CM, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, GN_API_NO_ANSWER);
    EXPECT_EQ(count, 0);
    EXPECT_NE(errorText().find("which this query does not ask for"), std::string::npos);
}

TEST(GnQuerySetRequestTest, FlagsJoinAndListsGoToTheirFields) {
    ScopedCapture capture(0);
    TempDir empty;
    // The configuration file named here does not exist. setRequest works without one, and
    // theConfig is still null at the end.
    GnConfig::setConfigFile(empty.file("none.cfg").c_str());
    GnQuery q(31, GN_JOB);
    char* users[] = {const_cast<char*>("ann"), const_cast<char*>("bob"), nullptr};
    char* classes[] = {const_cast<char*>("small"), nullptr};
    EXPECT_EQ(q.setRequest(QueryParms::QUERY_USER, users), 0);
    // With two list flags joined, the one list goes to both fields, so "small" ends up among the
    // classes and the hosts. The flags are added to those of the call before.
    EXPECT_EQ(q.setRequest(QueryParms::QUERY_CLASS_LIST | QueryParms::QUERY_HOST, classes, 1, 0), 0);
    // No flag at all and an unknown bit are both refused, and the flag check below shows that
    // neither call changed what was already set.
    EXPECT_EQ(q.setRequest(0, users), GN_API_BAD_ARGUMENT);
    EXPECT_EQ(q.setRequest(0x100, users), GN_API_BAD_ARGUMENT);
    QueryParms& p = q.parms();
    EXPECT_EQ(p.queryFlags, QueryParms::QUERY_USER | QueryParms::QUERY_CLASS_LIST | QueryParms::QUERY_HOST);
    ASSERT_EQ(p.userList.size(), 2);
    EXPECT_EQ(p.userList[1], "bob");
    ASSERT_EQ(p.classList.size(), 1);
    ASSERT_EQ(p.hostList.size(), 1);
    EXPECT_EQ(p.hostList[0], "small");
    EXPECT_EQ(p.dataFilter, 1);
    EXPECT_EQ(GnNetProcess::theConfig, nullptr);
    delete ApiProcess::theApiProcess;
}

// Each daemon selector reaches its daemon's port (here all three are the fixture's) over TCP
// when another host is named.
class GnQuerySelectorTest : public QueryClusterTest {};

TEST_F(GnQuerySelectorTest, EachSelectorReachesItsDaemonsPort) {
    const std::string port = std::to_string(port_);
    configure(dir_, "127.0.0.1", "", "", "BACKFILL",
              "SCHEDD_STREAM_PORT = " + port + "\nMASTER_STREAM_PORT = " + port + "\nSTARTD_STREAM_PORT = " + port +
                  "\n");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    struct Case {
        int daemon;
        std::string host;
    } cases[] = {{GN_SCHEDD, "127.0.0.1"}, {GN_STARTD, "127.0.0.1"}, {GN_MASTER, "127.0.0.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.daemon);
        GnQueryJobs q;
        ASSERT_EQ(q.setRequest(QueryParms::QUERY_ALL, nullptr), 0);
        int count = 0, err = 1;
        q.getObjs(c.daemon, c.host.c_str(), &count, &err);
        EXPECT_EQ(err, 0) << errorText();
        EXPECT_EQ(count, 3);
    }
    std::vector<std::string> log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    // The first 19 characters are exactly "command=31 via=tcp ", which leaves out the user and the
    // lists.
    for (const std::string& line : log) EXPECT_EQ(line.substr(0, 19), "command=31 via=tcp ");
}
