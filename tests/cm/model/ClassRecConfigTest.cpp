/*
 * Loads small configuration texts and checks what class records and class-user records make of
 * them: limits, start and preempt rules, and the links between classes. A test loads a text, makes
 * records through the process object's class tree, and may then load another text and scan the
 * tree so that the existing records take it up. The order in which classes are first asked for
 * matters, because a rule can link to records that exist already and a preempt rule can make new
 * ones. Where a value or a visit shows only in the log, the output is captured and compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmRecords.h"
#include "support/ConfigFile.h"

namespace {

// Class records made through the process object's class tree from configuration files written to
// a temporary directory. The records the tree holds are freed when the test ends.
class ClassRecConfig : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the process object and its tree are
    // still there to be emptied.
    void TearDown() override { forgetClassRecords(process); }
    int load(const std::string& text) { return config.load(text); }
    // Makes the record when the tree has none of that name and otherwise returns the one it holds.
    // The cast is there because the tree takes its keys as plain char pointers.
    ClassRec* get(const char* name) { return process.classpath.do_get(const_cast<char*>(name)); }
    // Only looks: null means that no record of that name exists, and none is made. Tests use it to
    // see what reading a rule has brought into being.
    ClassRec* find(const char* name) { return process.classpath.do_find(const_cast<char*>(name)); }
    // The class names in the tree, in its order.
    std::vector<std::string> tree() {
        std::vector<std::string> out;
        BTreeManager<ClassRec, char>& t = process.classpath;
        // The position of the walk is kept in this local list, which locate_first sets and
        // locate_next moves on.
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = t.path.locate_first(own); e; e = t.path.locate_next(own))
            out.push_back(static_cast<ClassRec*>(e)->name);
        return out;
    }
    // Calls ClassRec::reconfig for the records in tree order, with null for both further
    // arguments, which that function insists on.
    void reconfigure() { process.classpath.scan(ClassRec::reconfig, nullptr, nullptr); }

    // Declared before process and therefore destroyed after it, so the configuration files outlast
    // the process object.
    ConfigFile config;
    cm process;
};

std::vector<std::string> texts(const UiList<string>& l) {
    std::vector<std::string> out;
    for (UiLink<string>* k = l.listFirst; k; k = k->next) out.push_back(k->elem->c_str());
    return out;
}

// Walked by links: entries without a record hold null.
std::vector<ClassRec*> records(const UiList<ClassRec>& l) {
    std::vector<ClassRec*> out;
    // Nulls are copied as well, so that a position in this vector matches the same position in the
    // rule's names, limits or methods.
    for (UiLink<ClassRec>* k = l.listFirst; k; k = k->next) out.push_back(k->elem);
    return out;
}

std::vector<int> ints(const SimpleVector<int>& v) {
    std::vector<int> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i]);
    return out;
}

}  // namespace

TEST_F(ClassRecConfig, ClassWithoutStanzaTakesTheDefaultStanzaOnceAndKeepsItsName) {
    ASSERT_EQ(load("default: type = class\n"
                   "    max_steps_running = 7\n"
                   "    MAX_TOP_DOGS = 3\n"
                   "    master_node_requirement = TRUE\n"
                   "    max_total_tasks = 99\n"
                   "own: type = class\n"
                   "    max_steps_running = 2\n"
                   "    master_node_requirement = FALSE\n"),
              1);
    // Capturing has to begin before the first get, because making a record is what writes the log
    // lines compared at the end.
    ScopedCapture log(D_FULLDEBUG);
    ClassRec* other = get("other");
    EXPECT_STREQ(other->name, "other");
    EXPECT_EQ(other->max_steps_running, 7);
    EXPECT_EQ(other->max_top_dogs, 3);
    EXPECT_EQ(other->max_total_tasks, 99);
    EXPECT_EQ(other->flags, static_cast<uint32_t>(ClassRec::CLASS_MASTER_NODE));
    EXPECT_EQ(other->top_dogs, 0);
    // A second request returns the same record. That the log holds a single line for "other" shows
    // that the stanza was not read again.
    EXPECT_EQ(get("other"), other);

    ClassRec* own = get("own");
    EXPECT_EQ(own->max_steps_running, 2);
    EXPECT_EQ(own->max_top_dogs, 3);  // what the class does not set comes from "default"
    // The class's own FALSE wins over the TRUE of the default stanza, so the flag is not merely
    // added up from both.
    EXPECT_EQ(own->flags, 0u);
    EXPECT_EQ(log->all(), "Classrec other, max_total_tasks = 99\nClassrec own, max_total_tasks = 99\n");
}

TEST_F(ClassRecConfig, FileWithoutDefaultStanzasGivesNewRecordsTheBuiltInValues) {
    // The text holds a setting unrelated to classes, so the load succeeds while there is no stanza
    // to take values from.
    ASSERT_EQ(load("NEGOTIATOR_INTERVAL = 5\n"), 1);
    ClassRec* c = get("batch");
    EXPECT_EQ(c->max_steps_running, -1);
    EXPECT_EQ(c->max_top_dogs, 1);
    EXPECT_EQ(c->max_total_tasks, -1);
    EXPECT_EQ(c->flags, 0u);

    UserRec alice("alice");
    EXPECT_EQ(alice.maxjobs, -1);
    EXPECT_EQ(alice.maxqueued, -1);
    EXPECT_EQ(alice.maxidle, -1);
    EXPECT_EQ(alice.max_reservations, 0);
    EXPECT_EQ(alice.fair_shares, 0);
    // The user's record for one class is made on request. Here the test deletes it itself once the
    // values have been read.
    AuxClassRec* uc = alice.get_uclass(c);
    EXPECT_EQ(uc->max_steps_queued, -1);
    EXPECT_EQ(uc->max_steps_idle, -1);
    EXPECT_EQ(uc->max_steps_running, -1);
    EXPECT_EQ(uc->max_total_tasks, -1);
    delete uc;
}

// START_CLASS and PREEMPT_CLASS rules as the records keep them.
TEST_F(ClassRecConfig, RulesKeepTheirEntriesAndLinkTheirClasses) {
    ASSERT_EQ(load("START_CLASS[a] = (AllClasses - b - c < 5) && (b < 2) && (later < 1)\n"
                   "PREEMPT_CLASS[a] = data_stage(suspend, all) Data_Stage(vacate, enough) allclasses(remove, all) "
                   "ALLCLASSES(suspend, all) fresh(user_hold, enough)\n"
                   "PREEMPT_CLASS[c] = data_stage(suspend, all)\n"),
              1);
    // Asked for before "a" on purpose: the start rule of "a" links only classes that already have
    // a record, so b is linked while "later" is not.
    ClassRec* b = get("b");
    ClassRec* a = get("a");

    ASSERT_NE(a->start_class, nullptr);
    const StartClassRec& sc = *a->start_class;
    EXPECT_EQ(texts(sc.class_names), (std::vector<std::string>{"AllClasses", "b", "later"}));
    // The lists run in parallel. The term (AllClasses - b - c < 5) gives the name AllClasses, the
    // limit 5 and the exclusions b and c, and (b < 2) gives b with 2.
    EXPECT_EQ(ints(sc.limits), (std::vector<int>{5, 2, 1}));
    EXPECT_EQ(texts(sc.excluded_classes), (std::vector<std::string>{"b", "c"}));
    // "allclasses" in any case links nothing; a class not met yet keeps its entry without a
    // record, and reading the rule does not make one.
    EXPECT_EQ(records(sc.classes), (std::vector<ClassRec*>{nullptr, b, nullptr}));
    EXPECT_EQ(find("later"), nullptr);

    ASSERT_NE(a->preempt_class, nullptr);
    const PreemptClassRec& pc = *a->preempt_class;
    // "data_stage" is dropped in exact case only; "allclasses" is the wildcard in exact case only.
    EXPECT_EQ(texts(pc.class_names), (std::vector<std::string>{"Data_Stage", "allclasses", "ALLCLASSES", "fresh"}));
    // One number for each entry kept: vacate gives 1, remove 2, suspend 0 and user_hold 4. In the
    // types, "enough" is 1 and "all" is 0.
    EXPECT_EQ(ints(pc.methods), (std::vector<int>{1, 2, 0, 4}));
    EXPECT_EQ(ints(pc.types), (std::vector<int>{1, 0, 0, 1}));
    // Positions count the entries as written. The dropped data_stage entry held position 0, so the
    // first one kept has 1.
    EXPECT_EQ(ints(pc.positions), (std::vector<int>{1, 2, 3, 4}));
    // Unlike a start rule, a preempt rule makes records for the classes it names, so these three
    // exist without having been asked for.
    ClassRec* ds = find("Data_Stage");
    ClassRec* upper = find("ALLCLASSES");
    ClassRec* fresh = find("fresh");
    ASSERT_NE(ds, nullptr);
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(records(pc.classes), (std::vector<ClassRec*>{ds, nullptr, upper, fresh}));
    EXPECT_EQ(ds->data_stage, 1);

    // A rule of only "data_stage" entries leaves the class without one.
    EXPECT_EQ(get("c")->preempt_class, nullptr);
    EXPECT_EQ(b->start_class, nullptr);
    // Capitals sort before small letters. "later" is missing because a start rule makes no
    // records, and "data_stage" because its entries were dropped.
    EXPECT_EQ(tree(), (std::vector<std::string>{"ALLCLASSES", "Data_Stage", "a", "b", "c", "fresh"}));
}

TEST_F(ClassRecConfig, ClassesWhoseRulesNameEachOtherGetOneRecordEach) {
    ASSERT_EQ(load("PREEMPT_CLASS[x] = y(suspend, all)\n"
                   "PREEMPT_CLASS[y] = x(vacate, all) y(remove, all)\n"
                   "PREEMPT_CLASS[self] = self(suspend, enough)\n"),
              1);
    // Reading the rule of x makes y, whose own rule names x again. The record of x has to be found
    // at that moment, or a second x would be made.
    ClassRec* x = get("x");
    EXPECT_EQ(tree(), (std::vector<std::string>{"x", "y"}));
    ClassRec* y = find("y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(records(x->preempt_class->classes), (std::vector<ClassRec*>{y}));
    EXPECT_EQ(records(y->preempt_class->classes), (std::vector<ClassRec*>{x, y}));
    EXPECT_EQ(get("y"), y);

    ClassRec* self = get("self");
    EXPECT_EQ(records(self->preempt_class->classes), (std::vector<ClassRec*>{self}));
    // The three are x, y and self: naming itself does not add a second record either.
    EXPECT_EQ(tree().size(), 3u);

    // Reading the rules again links the same records and makes none.
    reconfigure();
    EXPECT_EQ(records(x->preempt_class->classes), (std::vector<ClassRec*>{y}));
    EXPECT_EQ(records(y->preempt_class->classes), (std::vector<ClassRec*>{x, y}));
    EXPECT_EQ(tree().size(), 3u);
}

TEST_F(ClassRecConfig, ReconfigurationReplacesLimitsAndRulesAndRescansOnAMasterNodeChange) {
    ASSERT_EQ(load("START_CLASS[batch] = (batch < 2)\n"
                   "PREEMPT_CLASS[batch] = small(suspend, all)\n"
                   "batch: type = class\n"
                   "    max_steps_running = 3\n"),
              1);
    ClassRec* batch = get("batch");
    ASSERT_NE(batch->start_class, nullptr);
    ASSERT_NE(batch->preempt_class, nullptr);
    EXPECT_EQ(batch->flags, 0u);
    // A step placed among the idle steps shows whether a scan stamps them. It needs an id and a
    // reference of the test's own before it goes into the tree.
    cmStep* idle = new cmStep();
    idle->id(string("h.1.0"));
    idle->get_ref(nullptr);
    SimpleVector<BT_Path::PList> pl(0, 5);
    // The search has to come first: it leaves in pl the place where insert_element then puts the
    // step. Null confirms that the step was not there yet.
    ASSERT_EQ(batch->idle_steps.path.locate_value(pl, idle), nullptr);
    ASSERT_EQ(batch->idle_steps.path.insert_element(pl, idle), 1);

    // Unchanged master-node setting: no step is stamped.
    reconfigure();
    EXPECT_EQ(idle->rescan_time, 0.0);
    EXPECT_EQ(batch->flags, 0u);

    // Moves the start back so that the time since then is at least five seconds, giving the stamp
    // checked below a known lower limit.
    process.start_time = time(nullptr) - 5;
    ASSERT_EQ(load("batch: type = class\n"
                   "    max_steps_running = 8\n"
                   "    MAX_TOP_DOGS = 4\n"
                   "    max_total_tasks = 40\n"
                   "    master_node_requirement = TRUE\n"),
              1);
    reconfigure();
    EXPECT_EQ(batch->max_steps_running, 8);
    EXPECT_EQ(batch->max_top_dogs, 4);
    EXPECT_EQ(batch->max_total_tasks, 40);
    // The new text has no rules for batch, so the old ones must be removed and not merely left
    // unchanged.
    EXPECT_EQ(batch->start_class, nullptr);
    EXPECT_EQ(batch->preempt_class, nullptr);
    EXPECT_EQ(batch->flags, static_cast<uint32_t>(ClassRec::CLASS_MASTER_NODE | ClassRec::CLASS_RESCAN));
    // The stamp counts microseconds from start_time: 5 seconds times 1,000,000 is 5e6.
    EXPECT_GE(idle->rescan_time, 5e6);

    // Switching it off again stamps again and clears the mark.
    ClassRec::set_scan_off(batch, nullptr, nullptr);
    // With the scan mark and the stamp both cleared, whatever is found set below can only come
    // from the next scan.
    idle->rescan_time = 0.0;
    ASSERT_EQ(load("batch: type = class\n"), 1);
    reconfigure();
    EXPECT_EQ(batch->flags, static_cast<uint32_t>(ClassRec::CLASS_RESCAN));
    EXPECT_GT(idle->rescan_time, 0.0);

    // Takes the step out of the tree before the test gives up its reference. The search comes
    // first again, because delete_element works on the place held in pl.
    batch->idle_steps.path.locate_value(pl, idle);
    batch->idle_steps.path.delete_element(pl);
    idle->rel_ref(nullptr);
}

TEST_F(ClassRecConfig, ClassMadeDuringTheReconfigurationScanIsVisitedWhenItSortsLater) {
    ASSERT_EQ(load("A = 1\n"), 1);
    get("b");
    get("m");
    // The rule arrives when b and m already exist, so its two classes are made while the scan
    // stands at b.
    ASSERT_EQ(load("PREEMPT_CLASS[b] = a0(suspend, all) z9(suspend, all)\n"), 1);
    ScopedCapture log(D_FULLDEBUG);
    reconfigure();
    std::vector<std::string> visited;
    for (const std::string& l : log->lines())
        if (l.rfind("ClassRec::reconfig:: class name = ", 0) == 0) visited.push_back(l);
    // a0 sorts before b, a place the scan has already passed, so it is not visited. z9 sorts after
    // m and is still reached. Both are in the tree afterwards.
    EXPECT_EQ(visited, (std::vector<std::string>{"ClassRec::reconfig:: class name = b\n",
                                                 "ClassRec::reconfig:: class name = m\n",
                                                 "ClassRec::reconfig:: class name = z9\n"}));
    EXPECT_EQ(tree(), (std::vector<std::string>{"a0", "b", "m", "z9"}));
}

TEST_F(ClassRecConfig, UnreadableRuleOrSubStanzaLeavesTheConfigurationInForce) {
    ASSERT_EQ(load("PREEMPT_CLASS[a] = b(suspend, all)\n"
                   "a: type = class\n"
                   "    max_steps_running = 5\n"
                   "    class_user[ann] = max_steps_queued = 2\n"),
              1);
    ClassRec* a = get("a");
    // Each text also sets max_steps_running to 9. If a refused file were taken up in part, the
    // scan would change the 5 checked below.
    const std::string bad[] = {
        "PREEMPT_CLASS[a] = b(sometimes, all)\na: type = class\n    max_steps_running = 9\n",
        "START_CLASS[a] = (b <)\na: type = class\n    max_steps_running = 9\n",
        "a: type = class\n    max_steps_running = 9\n    class_user[ann] = max_steps_queued = many\n",
    };
    const char* where[] = {", line 1: PREEMPT_CLASS[a]", ", line 1: START_CLASS[a]", ", line 3: class_user[ann]"};
    for (int i = 0; i < 3; i++) {
        ScopedCapture log(D_ALWAYS);
        EXPECT_EQ(load(bad[i]), 0) << bad[i];
        EXPECT_NE(log->all().find(config.path() + where[i]), std::string::npos) << log->all();
        reconfigure();
        EXPECT_EQ(a->max_steps_running, 5);
        ASSERT_NE(a->preempt_class, nullptr);
        EXPECT_EQ(texts(a->preempt_class->class_names), (std::vector<std::string>{"b"}));
        // A new user in each pass, because get_uclass returns a record it has already made. Only a
        // first request reads the configuration in force.
        UserRec ann("ann");
        AuxClassRec* uc = ann.get_uclass(a);
        EXPECT_EQ(uc->max_steps_queued, 2);
        delete uc;
    }
}

TEST_F(ClassRecConfig, ClassUserRecordReadsTheUsersSubStanzaElseTheDefaultOne) {
    ASSERT_EQ(load("default: type = class\n"
                   "    class_user[default] = max_total_tasks = 10\n"
                   "batch: type = class\n"
                   "    class_user[default] = max_steps_idle = 2\n"
                   "    class_user[alice] = max_steps_queued = 3, max_steps_running = 1\n"),
              1);
    ClassRec* batch = get("batch");
    ClassRec* other = get("other");
    UserRec alice("alice"), bob("bob");
    // Expected limits, with -1 where nothing sets one. For alice in batch, 3 and 1 come from her
    // own line and 2 from the class's default line. The 10 of the default class is not used, since
    // batch has a default line of its own.
    struct Case {
        UserRec* user;
        ClassRec* cls;
        int queued, idle, running, tasks;
    } cases[] = {
        {&alice, batch, 3, 2, 1, -1},     // the user's own line over the class's default line
        {&bob, batch, -1, 2, -1, -1},     // the class's default sub-stanza
        {&alice, other, -1, -1, -1, 10},  // a class without a stanza: the default class's
    };
    std::vector<AuxClassRec*> made;
    for (const Case& c : cases) {
        AuxClassRec* uc = c.user->get_uclass(c.cls);
        made.push_back(uc);
        EXPECT_EQ(uc->owner, c.user);
        EXPECT_EQ(uc->class_rec, c.cls);
        EXPECT_EQ(uc->max_steps_queued, c.queued) << c.user->name << " " << c.cls->name;
        EXPECT_EQ(uc->max_steps_idle, c.idle) << c.user->name << " " << c.cls->name;
        EXPECT_EQ(uc->max_steps_running, c.running) << c.user->name << " " << c.cls->name;
        EXPECT_EQ(uc->max_total_tasks, c.tasks) << c.user->name << " " << c.cls->name;
        // Asking again gives the same record, so each is collected only once for deletion.
        EXPECT_EQ(c.user->get_uclass(c.cls), uc);
    }

    ScopedCapture log(D_LIMITS);
    // The first record made is alice's for batch. One increment gives the 1 queued in the log, and
    // the limits 3 and 2 are those read above.
    made[0]->incrementStepsQueued();
    made[0]->test_maxqueued(0);
    EXPECT_EQ(log->lines(), (std::vector<std::string>{
                                "class-user batch-alice steps_queued incremented to 1.\n",
                                "test_maxqueued(0): class batch user alice (0): 1 queued (3 max) 0 dependent 0 idle "
                                "(2 max).\n"}));
    // Each record points back to its user, so they are deleted while alice and bob still exist.
    for (AuxClassRec* uc : made) delete uc;
}

TEST_F(ClassRecConfig, ReconfigRefusesWrongArguments) {
    ClassRec* c = get("batch");
    int x = 0;
    // The call ends the program, so it runs in a child process whose exit code and error text are
    // checked. A missing record is refused here, and a third argument other than null in the next
    // check.
    EXPECT_EXIT(ClassRec::reconfig(nullptr, nullptr, nullptr), ::testing::ExitedWithCode(1),
                "Invalid entry to ClassRec::reconfig");
    EXPECT_EXIT(ClassRec::reconfig(c, nullptr, &x), ::testing::ExitedWithCode(1),
                "Invalid entry to ClassRec::reconfig");
}
