// The class query (119) served in process through the central manager's command table: the
// free and maximum slots and the constraint bits summed over the machines' run classes, and on
// the scale-across main cluster taken from the class records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/NegotiatorCommands.h"
#include "cm/core/cm.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnRunclass.h"
#include "job/GnRunpolicy.h"
#include "model/Element.h"
#include "support/CmRecords.h"
#include "support/ConfigFile.h"
#include "support/RequestPair.h"
#include "trans/CommandTable.h"
#include "trans/QueryParms.h"

namespace {

struct RunClass {
    const char* name;
    int initiators;
    int used = 0;  // the class's tasks on the machine
    int flags = 0;
};
struct Node {
    const char* state;
    int starters, dstg_starters;
    int running;  // the machine's tasks running (data-staging ones for the data-staging class)
    std::vector<RunClass> classes;
    bool reported = true;
};
struct Row {
    std::string name;
    int free, maximum, constraints;
    bool operator==(const Row& o) const {
        return name == o.name && free == o.free && maximum == o.maximum && constraints == o.constraints;
    }
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.name << " free " << r.free << " max " << r.maximum << " c " << r.constraints << "}";
}

constexpr char kConfig[] =
    "qc-a: type = machine\nqc-b: type = machine\n"
    "closed: type = class\n    maxjobs = 0\none: type = class\n    maxjobs = 1\n"
    "wide: type = class\n    max_total_tasks = 10\n";

class QueryClassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(file.load(kConfig), 1);
        process.setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
        registerNegotiatorCommands(*process.commandTable());
    }
    void TearDown() override {
        dropMachines();
        forgetClassRecords(process);
    }
    void dropMachines() {
        for (cmMachine* m : machines) {
            Machine::remove_machine(m);
            m->rel_ref(nullptr);
        }
        machines.clear();
    }
    ClassRec* classRec(const char* name) { return process.classpath.do_get(const_cast<char*>(name)); }
    // The machines qc-a, qc-b ... as described.
    void build(const std::vector<Node>& nodes) {
        const char* names[] = {"qc-a", "qc-b", "qc-unconfigured"};
        for (size_t i = 0; i < nodes.size(); i++) {
            const Node& n = nodes[i];
            cmMachine* m = dynamic_cast<cmMachine*>(Machine::get_machine(names[i]));
            ASSERT_NE(m, nullptr);
            machines.push_back(m);
            m->set_startd_state(string(n.state));
            if (n.reported) m->cm_flags |= cmMachine::SCHEDD_HEARD_FROM;
            auto* p = new GnRunpolicy;
            p->maxStarters = n.starters;
            p->dstgMaxStarters = n.dstg_starters;
            for (const RunClass& c : n.classes) {
                auto* rc = new GnRunclass(c.name, c.initiators);
                rc->flags = c.flags;
                p->addRunclass(rc);
                m->get_runclass(classRec(c.name))->count.increaseReal(c.used);
            }
            m->setCurrentRunpolicy(p);
            m->tasks_running.increaseReal(n.running);
            m->dstg_tasks_running.increaseReal(n.running);
        }
    }
    // One query; the rows of the four tables, and whether the ending integer came.
    std::vector<Row> query(int flags = QueryParms::QUERY_ALL, const std::vector<const char*>& list = {},
                           bool good_body = true) {
        RequestPair p;
        EXPECT_TRUE(p.ok());
        EXPECT_TRUE(p.send([&](GnStream& s) {
            if (!good_body) {
                int junk = 7;
                return s.route(junk) != 0;
            }
            QueryParms q(0);
            q.get_ref(nullptr);
            q.queryFlags = flags;
            for (const char* c : list) q.classList.insert(string(c));
            return q.route(s) != 0;
        }));
        p.dispatch(process, nullptr, 119, "nobody");
        std::vector<Row> rows;
        if (!p.answered()) {
            ADD_FAILURE() << "no answer";
            return rows;
        }
        GnStream& s = p.clientStream();
        s.decode();
        EXPECT_TRUE(s.skiprecord());
        Vector<string> names(0, 5);
        Vector<int> maximum(0, 5), free(0, 5), constraints(0, 5);
        EXPECT_TRUE(s.route(names) && s.route(maximum) && s.route(free) && s.route(constraints));
        Element* end = nullptr;
        EXPECT_TRUE(Element::route_decode(s, end));
        if (end) {
            EXPECT_EQ(end->type(), GN_INTEGER);
            end->deallocate();
        }
        for (int i = 0; i < names.size(); i++)
            rows.push_back({names[i].str(), free[i], maximum[i], constraints[i]});
        return rows;
    }

    ConfigFile file;
    cm process;
    std::vector<cmMachine*> machines;
};

// Each machine's run classes by its state, its starters and what runs, and the class limits.
TEST_F(QueryClassesTest, SlotsAndConstraintsPerMachineSummedPerClass) {
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        std::vector<Row> want;
    } cases[] = {
        {"two machines of small(2), four starters, nothing running",
         {{"Idle", 4, -1, 0, {{"small", 2}}}, {"Idle", 4, -1, 0, {{"small", 2}}}},
         {{"small", 4, 4, 0}}},
        {"three starters under five initiators",
         {{"Idle", 3, -1, 0, {{"wide", 5}}}},
         {{"wide", 3, 3, 0x3}}},
        {"some running: the free starters bound the free slots",
         {{"Running", 4, -1, 3, {{"small", 3, 1}}}},
         {{"small", 1, 3, 0x1}}},
        {"a full machine", {{"Busy", 2, -1, 2, {{"small", 2, 2}}}}, {{"small", 0, 2, 0x1}}},
        {"a drained class on a machine with room",
         {{"Idle", 4, -1, 0, {{"small", 2, 0, GnRunclass::DRAINED}}}},
         {{"small", 0, 2, 0}}},
        {"a draining machine that is full", {{"Drain", 2, -1, 2, {{"small", 2, 2}}}}, {{"small", 0, 2, 0x1}}},
        {"a suspended machine with room", {{"Suspend", 4, -1, 0, {{"small", 2}}}}, {{"small", 0, 2, 0}}},
        {"maxjobs 0 on every machine",
         {{"Idle", 4, -1, 0, {{"closed", 2}}}, {"Idle", 4, -1, 0, {{"closed", 2}}}},
         {{"closed", 0, 4, 0x4}}},
        {"the data-staging class counts its own starters",
         {{"Idle", 4, 1, 0, {{"data_stage", 2}, {"small", 2}}}},
         {{"data_stage", 1, 1, 0x3}, {"small", 2, 2, 0}}},
        {"a machine down, one that has not reported, one outside the configuration",
         {{"Down", 4, -1, 0, {{"small", 2}}}, {"Idle", 4, -1, 0, {{"small", 2}}, false},
          {"Idle", 4, -1, 0, {{"wide", 2}}}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(c.nodes);
        EXPECT_EQ(query(), c.want);
        dropMachines();
        forgetClassRecords(process);
    }
}

// maxjobs reached by the running steps holds the free slots at 0; below it they count.
TEST_F(QueryClassesTest, AReachedMaxjobsHoldsTheFreeSlots) {
    build({{"Idle", 4, -1, 0, {{"one", 2}}}});
    EXPECT_EQ(query(), (std::vector<Row>{{"one", 2, 2, 0}}));
    classRec("one")->steps_running.increaseReal(1);
    EXPECT_EQ(query(), (std::vector<Row>{{"one", 0, 2, 0x4}}));
}

// A class list names only its classes (an empty list none); a request that does not decode is
// answered as one without flags: every class.
TEST_F(QueryClassesTest, ClassListAndUndecodableRequest) {
    build({{"Idle", 4, -1, 0, {{"small", 2}, {"wide", 2}}}});
    EXPECT_EQ(query(QueryParms::QUERY_CLASS_LIST, {"wide", "ghost"}), (std::vector<Row>{{"wide", 2, 2, 0}}));
    EXPECT_EQ(query(QueryParms::QUERY_CLASS_LIST, {}), std::vector<Row>{});
    EXPECT_EQ(query(0, {}, false), (std::vector<Row>{{"small", 2, 2, 0}, {"wide", 2, 2, 0}}));
}

// On the main cluster of a scale-across set the rows come from the class records in name order:
// a class without max_total_tasks reports -1 and -1 less its tasks in use, unbounded.
TEST_F(QueryClassesTest, TheScaleAcrossMainClusterReadsTheClassRecords) {
    ASSERT_EQ(file.load(std::string("MULTICLUSTER = 1\nmain: type = cluster\n    local = TRUE\n"
                                    "    main_scale_across_cluster = TRUE\n") +
                        kConfig),
              1);
    ASSERT_TRUE(GnConfig::this_cluster && GnConfig::this_cluster->isScaleAcrossMain());
    build({{"Idle", 4, -1, 0, {{"small", 2}}}});
    classRec("wide")->cur_total_tasks.increaseReal(3);
    classRec("closed");
    classRec("small")->cur_total_tasks.increaseReal(2);
    EXPECT_EQ(query(), (std::vector<Row>{{"closed", 0, -1, 0x4}, {"small", -3, -1, 0}, {"wide", 7, 10, 0}}));
    EXPECT_EQ(query(QueryParms::QUERY_CLASS_LIST, {"wide"}), (std::vector<Row>{{"wide", 7, 10, 0}}));
}

}  // namespace
