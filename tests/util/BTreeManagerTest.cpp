#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "util/BTreeManager.h"
#include "util/cstr.h"
#include "util/string.h"

// ---------------------------------------------------------------------------------------------
// Test element types

// A counted element keyed by its id text; a release to 0 deletes it. The count and the label
// are atomic: find_r hands out references under the tree's read lock, on several threads at once.
struct Item {
    explicit Item(const char* key, int* deleted_count = nullptr) : id(key), deleted(deleted_count) {}
    ~Item() {
        if (deleted) ++*deleted;
    }
    int get_ref(const char* label) {
        last_label = label;
        labelled = true;
        return ++refs;
    }
    // Out of line: the compiler cannot follow the count and takes every call for a use after
    // the delete of an earlier one.
    __attribute__((noinline)) int rel_ref(const char* label) {
        last_label = label;
        labelled = true;
        int n = --refs;
        if (n == 0) delete this;
        return n;
    }
    string id;
    std::atomic<int> refs{0};
    int* deleted;
    std::atomic<const char*> last_label{nullptr};
    std::atomic<bool> labelled{false};
};

int item_compare(void* stored, void* key) {
    return strcmpx(static_cast<Item*>(stored)->id.c_str(), static_cast<Item*>(key)->id.c_str());
}
int item_id_compare(void* stored, void* key) {
    return strcmpx(static_cast<Item*>(stored)->id.c_str(), static_cast<string*>(key)->c_str());
}

template <>
struct BTreeScanLine<Item, Item> {
    static void print(Item* e) { dprintfx(D_ALWAYS, "\t\t\tFound item %s\n", e->id.c_str()); }
};
template <>
struct BTreeScanLine<Item, string> : BTreeScanLine<Item, Item> {};

// A job-like element that must exist when got.
struct Job : Item {
    using Item::Item;
};
template <>
struct BTreeGetRule<Job, string> {
    static constexpr BTreeGetKind kind = BTREE_GET_MUST_EXIST;
    static constexpr const char* type_name = "TestJob";
    static const char* key_text(string* k) { return k->c_str(); }
};

// A class-record-like element: not counted, made when absent. It has reference members only
// so that the test can see that nothing calls them.
struct Rec {
    explicit Rec(const char* n) : name(n) {}
    int get_ref(const char*) { return ++refs; }
    int rel_ref(const char*) { return --refs; }
    string name;
    int refs = 0;
};
template <>
struct BTreeElementRefs<Rec> : BTreeUncounted<Rec> {};

int rec_compare(void* stored, void* key) {
    return strcmpx(static_cast<Rec*>(stored)->name.c_str(), static_cast<char*>(key));
}

struct RecHooks {
    static BTreeManager<Rec, char>* tree;
    static std::vector<std::string> made;
    static bool fail;
    static std::map<std::string, std::vector<std::string>> also;  // names a new record gets too
};
BTreeManager<Rec, char>* RecHooks::tree = nullptr;
std::vector<std::string> RecHooks::made;
bool RecHooks::fail = false;
std::map<std::string, std::vector<std::string>> RecHooks::also;

template <>
struct BTreeGetRule<Rec, char> {
    static constexpr BTreeGetKind kind = BTREE_GET_MAKE;
    static constexpr const char* type_name = "TestRec";
    static const char* key_text(char* k) { return k; }
    // Like a class record whose construction looks other classes up in the same tree.
    static Rec* make(char* k) {
        if (RecHooks::fail) return nullptr;
        RecHooks::made.push_back(k);
        Rec* r = new Rec(k);
        for (auto& other : RecHooks::also[k]) RecHooks::tree->do_get(const_cast<char*>(other.c_str()));
        return r;
    }
};
template <>
struct BTreeScanLine<Rec, char> {
    static void print(Rec* e) { dprintfx(D_ALWAYS, "\t\tClass %s\n", e->name.c_str()); }
};

namespace {

typedef BTreeManager<Item, Item> ItemTree;
typedef BTreeManager<Item, string> IdTree;

void collect(Item* e, void* a, void* b) {
    static_cast<std::vector<std::string>*>(a)->push_back(e->id.c_str());
    ++*static_cast<int*>(b);
}
void collect_rec(Rec* e, void* a, void*) { static_cast<std::vector<std::string>*>(a)->push_back(e->name.c_str()); }

class RecTreeTest : public ::testing::Test {
protected:
    typedef SimpleVector<BT_Path::PList> PathList;
    void SetUp() override {
        RecHooks::tree = &tree;
        RecHooks::made.clear();
        RecHooks::also.clear();
        RecHooks::fail = false;
    }
    void TearDown() override {
        PathList pl(0, 5);
        std::vector<Rec*> all;
        for (void* e = tree.path.locate_first(pl); e; e = tree.path.locate_next(pl)) all.push_back(static_cast<Rec*>(e));
        for (Rec* r : all) delete r;
        RecHooks::tree = nullptr;
    }
    Rec* get(const char* n) { return tree.do_get(const_cast<char*>(n)); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        tree.do_scan(collect_rec, &out, nullptr);
        return out;
    }
    BTreeManager<Rec, char> tree{rec_compare};
};

// ---------------------------------------------------------------------------------------------

TEST(BTreeManagerTest, DuplicateEnqueueLeavesCountAndReferences) {
    ItemTree t(item_compare);
    Item* a = new Item("a");
    Item twin("a");
    a->get_ref("owner");
    ASSERT_EQ(t.enqueue(a, nullptr), 1);
    EXPECT_EQ(a->refs, 2);
    EXPECT_TRUE(a->labelled);
    EXPECT_EQ(a->last_label, nullptr);  // the tree's references carry no label

    EXPECT_EQ(t.enqueue(a, nullptr), 0);  // null key: the element is the key
    EXPECT_EQ(t.enqueue(a, a), 0);
    EXPECT_EQ(t.enqueue(&twin, nullptr), 0);
    EXPECT_EQ(t.count(), 1);
    EXPECT_EQ(a->refs, 2);
    EXPECT_EQ(twin.refs, 0);

    EXPECT_EQ(t.dequeue(&twin), 1);  // by an equal key
    EXPECT_EQ(a->refs, 1);
    EXPECT_EQ(t.dequeue(a), 0);
    EXPECT_EQ(t.count(), 0);
    a->rel_ref("owner");
}

TEST(BTreeManagerTest, DequeueOfTheLastReferenceDeletesTheElement) {
    ItemTree t(item_compare);
    int deleted = 0;
    Item* a = new Item("only", &deleted);
    Item key("only");
    ASSERT_EQ(t.enqueue(a, nullptr), 1);  // the tree's is the only reference
    EXPECT_EQ(t.dequeue(&key), 1);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(t.count(), 0);
}

TEST(BTreeManagerTest, FindHandsOneReference) {
    IdTree t(item_id_compare);
    Item* s = new Item("step.1.0");
    s->get_ref("owner");
    string id("step.1.0"), other("step.2.0");
    ASSERT_EQ(t.enqueue(s, &id), 1);
    ASSERT_EQ(s->refs, 2);

    Item* f = t.find(&id);
    ASSERT_EQ(f, s);
    EXPECT_EQ(s->refs, 3);
    f->rel_ref(nullptr);
    EXPECT_EQ(s->refs, 2);

    SimpleVector<BT_Path::PList> mine(0, 5);
    EXPECT_EQ(t.find(mine, &id), s);
    EXPECT_EQ(t.find_r(&id), s);
    EXPECT_EQ(s->refs, 4);
    s->rel_ref(nullptr);
    s->rel_ref(nullptr);

    EXPECT_EQ(t.find(&other), nullptr);
    EXPECT_EQ(t.find_r(&other), nullptr);
    EXPECT_EQ(s->refs, 2);
    EXPECT_EQ(t.dequeue(&id), 1);
    s->rel_ref("owner");
}

// Random enqueues, dequeues and finds against std::map, with every reference accounted.
TEST(BTreeManagerTest, RandomOperationsAgreeWithStdMap) {
    IdTree t(item_id_compare);
    std::map<std::string, Item*> ref;
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> key(0, 1499), op(0, 9);
    int deleted = 0, made = 0;
    for (int n = 0; n < 6000; n++) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "job%04d", key(rng));
        string id(buf);
        int o = op(rng);
        auto it = ref.find(buf);
        if (o < 5) {
            Item* e = new Item(buf, &deleted);
            made++;
            e->get_ref("maker");
            int r = t.enqueue(e, &id);
            ASSERT_EQ(r, it == ref.end() ? 1 : 0);
            if (r) ref[buf] = e;
            ASSERT_EQ(e->refs, r ? 2 : 1);
            e->rel_ref("maker");
        } else if (o < 8) {
            ASSERT_EQ(t.dequeue(&id), it == ref.end() ? 0 : 1);
            if (it != ref.end()) ref.erase(it);
        } else {
            Item* f = t.find_r(&id);
            ASSERT_EQ(f, it == ref.end() ? nullptr : it->second);
            if (f) {
                ASSERT_EQ(f->refs, 2);
                f->rel_ref(nullptr);
            }
        }
        ASSERT_EQ(t.count(), static_cast<int>(ref.size()));
    }
    // Every removed or refused element is gone; every kept one holds only the tree's reference.
    EXPECT_EQ(deleted, made - static_cast<int>(ref.size()));
    std::vector<std::string> seen;
    int calls = 0;
    SimpleVector<BT_Path::PList> mine(0, 5);
    IdTree::visitor_t visit = [](Item* e, void* a, void* b) {
        EXPECT_EQ(e->refs, 1);
        collect(e, a, b);
    };
    t.scan(mine, visit, &seen, &calls);
    std::vector<std::string> want;
    for (auto& [k, v] : ref) want.push_back(k);
    EXPECT_EQ(seen, want);
    for (auto& k : want) {
        string id(k.c_str());
        ASSERT_EQ(t.dequeue(&id), 1);
    }
    EXPECT_EQ(deleted, made);
}

TEST(BTreeManagerTest, ScanVisitsInKeyOrderAndWritesTheDefaultLine) {
    ItemTree t(item_compare);
    {
        ScopedCapture cap(D_ALWAYS);
        t.scan(nullptr, nullptr, nullptr);  // empty: nothing called, nothing written
        EXPECT_TRUE(cap->lines().empty());
    }
    std::vector<Item*> items;
    for (const char* id : {"m", "c", "x", "a"}) {
        items.push_back(new Item(id));
        ASSERT_EQ(t.enqueue(items.back(), nullptr), 1);
    }
    std::vector<std::string> seen;
    int calls = 0;
    t.scan(collect, &seen, &calls);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "c", "m", "x"}));
    EXPECT_EQ(calls, 4);

    ScopedCapture cap(D_ALWAYS);
    t.do_scan(nullptr, nullptr, nullptr);
    EXPECT_EQ(cap->lines(), (std::vector<std::string>{"\t\t\tFound item a\n", "\t\t\tFound item c\n",
                                                      "\t\t\tFound item m\n", "\t\t\tFound item x\n"}));
    for (Item* e : items) ASSERT_EQ(t.dequeue(e), 1);
}

TEST(BTreeManagerTest, DestroyingTheManagerKeepsTheReferences) {
    Item* a = new Item("a");
    {
        ItemTree t(item_compare);
        ASSERT_EQ(t.enqueue(a, nullptr), 1);
    }
    EXPECT_EQ(a->refs, 1);
    a->rel_ref(nullptr);
}

// find_r under the write lock of another thread waits for it: the element that the writer
// enqueues before it releases is found.
TEST(BTreeManagerTest, FindRWaitsForTheWriteLock) {
    IdTree t(item_id_compare);
    Item* s = new Item("step.9");
    string id("step.9");
    t.lock.p();
    std::atomic<bool> started{false}, done{false};
    Item* got = nullptr;
    std::thread reader([&] {
        started = true;
        got = t.find_r(&id);
        done = true;
    });
    while (!started) std::this_thread::yield();
    // While the write lock is held the reader cannot finish; a short look, not a timing bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);
    ASSERT_EQ(t.do_enqueue(s, &id), 1);
    t.lock.v();
    reader.join();
    EXPECT_EQ(got, s);
    EXPECT_EQ(s->refs, 2);
    s->rel_ref(nullptr);
    EXPECT_EQ(t.dequeue(&id), 1);
}

// Two find_r calls are inside the tree at once: each one's compare function waits until the
// other has arrived too, which an exclusive lock would never allow.
TEST(BTreeManagerTest, TwoFindRProceedTogether) {
    static std::mutex m;
    static std::condition_variable cv;
    static int inside = 0;
    static bool timedOut = false;
    static thread_local bool arrived = false;
    inside = 0;
    timedOut = false;
    auto meeting = [](void* stored, void* key) -> int {
        if (!arrived) {
            arrived = true;
            std::unique_lock<std::mutex> g(m);
            ++inside;
            cv.notify_all();
            if (!cv.wait_for(g, std::chrono::seconds(10), [] { return inside >= 2; })) timedOut = true;
        }
        return item_id_compare(stored, key);
    };
    IdTree t(meeting);
    Item* s = new Item("s");
    string id("s");
    {
        SimpleVector<BT_Path::PList> pl(0, 5);
        ASSERT_EQ(t.path.locate_value(pl, &id), nullptr);  // straight into the tree: no compare yet
        ASSERT_EQ(t.path.insert_element(pl, s), 1);
        s->get_ref(nullptr);
    }
    Item* got[2] = {nullptr, nullptr};
    std::thread a([&] { got[0] = t.find_r(&id); });
    std::thread b([&] { got[1] = t.find_r(&id); });
    a.join();
    b.join();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(inside, 2);
    EXPECT_EQ(got[0], s);
    EXPECT_EQ(got[1], s);
    EXPECT_EQ(s->refs, 3);
    s->rel_ref(nullptr);
    s->rel_ref(nullptr);
    s->rel_ref(nullptr);
}

TEST(BTreeManagerTest, MustExistGetHandsAReference) {
    BTreeManager<Job, string> t(item_id_compare);
    Job* j = new Job("job.7");
    string id("job.7");
    ASSERT_EQ(t.enqueue(j, &id), 1);
    EXPECT_EQ(t.do_get(&id), j);
    EXPECT_EQ(j->refs, 2);
    j->rel_ref(nullptr);
    EXPECT_EQ(t.dequeue(&id), 1);
}

TEST(BTreeManagerDeathTest, MustExistGetOfAnAbsentJobStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BTreeManager<Job, string> t(item_id_compare);
    string id("job.9");
    // The process sends itself SIGBUS first (with its default action; sanitizers catch it).
    EXPECT_EXIT(
        {
            signal(SIGBUS, SIG_DFL);
            t.do_get(&id);
        },
        ::testing::KilledBySignal(SIGBUS), "Invalid use of get function for TestJob job.9\\.");
    // Where SIGBUS does not end it, the fatal report does.
    EXPECT_EXIT(
        {
            signal(SIGBUS, SIG_IGN);
            t.do_get(&id);
        },
        ::testing::ExitedWithCode(1), "EXCEPTION at lib/util/BTreeManager:270: Invalid use of get function for TestJob job.9");
}

TEST_F(RecTreeTest, MadeOnceAndKeptWithoutReference) {
    Rec* a = get("batch");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(get("batch"), a);
    EXPECT_EQ(RecHooks::made, (std::vector<std::string>{"batch"}));
    EXPECT_EQ(tree.count(), 1);
    EXPECT_EQ(tree.do_find(const_cast<char*>("batch")), a);
    EXPECT_EQ(a->refs, 0);
}

// A record whose making gets other records of the same tree (moving the shared path and adding
// elements on both sides) still goes in at its own place; a scan whose visitor does the same
// and leaves the path at its element goes on with the element after it.
TEST_F(RecTreeTest, SharedPathMovedWhileMaking) {
    get("b");
    get("y");
    RecHooks::also["m"] = {"a", "z", "c"};
    Rec* m = get("m");
    EXPECT_EQ(m->name, string("m"));
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c", "m", "y", "z"}));
    EXPECT_TRUE(tree.tree.verify());

    // The visitor of "c" makes "d" (after it) and "aa" (before it), then finds itself again.
    static std::vector<std::string> seen;
    seen.clear();
    tree.scan(
        [](Rec* r, void*, void*) {
            seen.push_back(r->name.c_str());
            if (r->name == string("c")) {
                RecHooks::tree->do_get(const_cast<char*>("d"));
                RecHooks::tree->do_get(const_cast<char*>("aa"));
                RecHooks::tree->do_find(const_cast<char*>(r->name.c_str()));
            }
        },
        nullptr, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "m", "y", "z"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "aa", "b", "c", "d", "m", "y", "z"}));

    ScopedCapture cap(D_ALWAYS);
    tree.do_scan(nullptr, nullptr, nullptr);
    ASSERT_EQ(cap->lines().size(), 8u);
    EXPECT_EQ(cap->lines()[1], "\t\tClass aa\n");
}

using RecTreeDeathTest = RecTreeTest;

TEST_F(RecTreeDeathTest, NoStorageStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecHooks::fail = true;
    EXPECT_EXIT(get("huge"), ::testing::ExitedWithCode(1),
                "EXCEPTION at lib/util/BTreeManager:270: No storage for creation of TestRec huge");
}

}  // namespace
