// Records a hostile peer sent to the daemons and their decoders: each must fail its decode (or,
// where the record is well formed, drop what no field takes), leave what the receiver had, leak
// nothing and end at once. Every allocation of this program goes through the counter below, so
// that leaks and memory that does not follow the bytes show in every build, the plain one too.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "model/Element.h"
#include "job/GnMachine.h"
#include "job/GnResourceList.h"
#include "job/Job.h"
#include "job/ModelCodes.h"
#include "job/Node.h"
#include "job/Reservation.h"
#include "job/Step.h"
#include "model/ContextList.h"
#include "support/XdrWords.h"
#include "util/Vector.h"

// ---------------------------------------------------------------------------------------------
// The allocation counter: bytes live through operator new, and the most live at once since the
// last reset.

namespace {
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* counted(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    int64_t now = g_live += static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void uncounted(void* p) {
    if (!p) return;
    g_live -= static_cast<int64_t>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

typedef std::vector<uint32_t> W;

// Decodes the words as one element the factory makes, and disposes of whatever was made.
int decodeFresh(const W& words) {
    auto s = decodingStream(words);
    Element* e = nullptr;
    int rc = Element::route_decode(*s, e);
    if (rc) {
        if (e->type() == GN_CONTEXT) {
            Context* c = static_cast<Context*>(e);
            c->get_ref(nullptr);
            c->rel_ref(nullptr);
        } else {
            e->deallocate();
        }
    }
    return rc;
}

// Runs fn twice (the first run makes what is made once, such as the name tables) and answers
// the bytes the second run left allocated.
template <class F>
int64_t leftAllocated(F fn) {
    fn();
    int64_t before = g_live.load();
    fn();
    return g_live.load() - before;
}

// Words: a context header, then N entries nesting one more context each, then the N + 1 ends.
W nestedContexts(int n) {
    W w = {0x11, 0xcc};
    for (int i = 0; i < n; ++i) w.insert(w.end(), {1, 0x11, 0xcc});
    w.insert(w.end(), static_cast<size_t>(n) + 1, 0);
    return w;
}

}  // namespace

TEST(HostileRecordTest, EachRecordFailsOrDropsWithoutLeakingOrHanging) {
    // The classes the records name are this program's too, registered as in a daemon.
    for (Context* c : {static_cast<Context*>(Step::allocate()), static_cast<Context*>(new GnMachine)}) {
        c->get_ref("test");
        c->rel_ref("test");
    }
    struct Case {
        const char* what;
        W words;
        int rc;  // the decode's result
    } cases[] = {
        // A step whose core request names adapter requirement 0x7fffffff of none: the walk up
        // to that index once overflowed or ran for seconds.
        {"adapter requirement index past the list",
         {0x11, 0x32, 0x9c6e, 3, 8, 8, 8, 1, 0x7fffffff, 0},
         0},
        // A well-formed record whose field the parent does not take: the field is dropped (a
        // newer peer may send fields this one does not know), and its context with it.
        {"context under a field the parent does not take", {0x11, 0xcc, 1, 0x11, 0xcc, 0, 0}, 1},
        {"whole step under a field the machine does not take", {0x11, 6, 1, 0x11, 0x32, 0, 0}, 1},
        {"heartbeat status outside its enumeration", {0x11, 6, 0x61ba, 0x1d, 0x63, 0}, 0},
        {"contexts nested far past the cap", nestedContexts(20000), 0},
        {"contexts nested just past the cap", nestedContexts(Element::kMaxDecodeDepth), 0},
        {"contexts nested to the cap", nestedContexts(Element::kMaxDecodeDepth - 1), 1},
        // 16,000,000 strings announced in 12 bytes.
        {"string array announcing 16,000,000 texts", {0x0e, 0x37, 16000000, 5}, 0},
        {"text announcing 60 MB in 8 bytes", {0x37, 60000000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int rc = -1;
        EXPECT_EQ(leftAllocated([&] { rc = decodeFresh(c.words); }), 0);
        EXPECT_EQ(rc, c.rc);
    }
}

TEST(HostileRecordTest, AnnouncedCountsAllocateOnlyWhatArrives) {
    // Memory follows the bytes sent: 12 bytes announcing 16,000,000 texts stay far below 10 MB
    // more than before (the slots alone would take hundreds of megabytes).
    W words = {16000000, 5, 1, 0x61000000};
    auto s = decodingStream(words);
    s->setMaxRecord(NetStream::kDefaultMaxRecord);  // as a socket record may hold
    Vector<string> v;
    int64_t before = g_live.load();
    g_peak = before;
    EXPECT_EQ(v.route(*s), 0);
    EXPECT_LT(g_peak.load() - before, 10LL * 1024 * 1024);
    EXPECT_EQ(v.size(), 1);

    // A 60 MB text announced in 8 bytes of a record that may hold 64 MB.
    W text = {60000000, 0x61626364};
    auto t = decodingStream(text);
    t->setMaxRecord(NetStream::kDefaultMaxRecord);
    string got("kept");
    before = g_live.load();
    g_peak = before;
    EXPECT_EQ(t->route(got), 0);
    EXPECT_LT(g_peak.load() - before, 1024 * 1024);
    EXPECT_EQ(got, "kept");
}

TEST(HostileRecordTest, RefusedValuesLeaveWhatTheReceiverHad) {
    GnMachine* m = new GnMachine;
    m->get_ref("test");
    m->setMachineHeartbeatStatusValue(HB_UP);
    for (uint32_t bad : {3u, 0x63u, 0x80000000u}) {
        auto s = decodingStream({0x11, 6, 0x61ba, 0x1d, bad, 0});
        Element* e = m;
        EXPECT_EQ(Element::route_decode(*s, e), 0) << bad;
        EXPECT_EQ(m->machineHeartbeatStatusValue(), HB_UP);
    }
    auto ok = decodingStream({0x11, 6, 0x61ba, 0x1d, HB_DOWN, 0});
    Element* e = m;
    EXPECT_EQ(Element::route_decode(*ok, e), 1);
    EXPECT_EQ(m->machineHeartbeatStatusValue(), HB_DOWN);
    m->rel_ref("test");
}

TEST(HostileRecordTest, ContextKeysOfListsAreFreed) {
    // A resource list in its fast form whose entry key is a context: the entry is refused, and
    // the key goes with it.
    W fast = {0, 0, 1, 0x11, 0xcc, 0, 0xcc, 0};
    EXPECT_EQ(leftAllocated([&] {
                  GnResourceList list;
                  auto s = decodingStream(fast);
                  EXPECT_EQ(list.routeFastPath(*s), 0);
              }),
              0);
    // A node's machine list in its tagged form, keyed by a context: no machine is named.
    W tagged = {0x11, 0x0, 2002, 0x1d, 1, 2001, 0x11, 0xcc, 0, 0};
    EXPECT_EQ(leftAllocated([&] {
                  Node::MachineList list;
                  tagged[1] = static_cast<uint32_t>(list.sub_type());
                  auto s = decodingStream(tagged);
                  Element* e = &list;
                  EXPECT_EQ(Element::route_decode(*s, e), 0);
              }),
              0);
}

// A reservation record cut short anywhere, or announcing more users than its bytes hold, fails
// its decode and leaves nothing allocated: not the reservation, its lists, its current
// occurrence nor the schedule it had read.
TEST(HostileRecordTest, ReservationsCutShortLeaveNothing) {
    Reservation* r = new Reservation;
    r->get_ref("test");
    r->id = "c1.8.r";
    r->users.insert(string("alice"));
    r->reserved_nodes.insert(string("n1"));
    insert_bound_step(r->bound_steps, "c1.20.0", 3);
    r->schedule.setCrontab("0 9 * * 1-5");
    r->reservation_type = Reservation::RESERVATION_RECURRING;
    r->canceled_occurrences.insert(1);
    Vector<string> hosts;
    hosts.insert(string("n2"));
    r->addAlternate(1900500000, hosts);
    Reservation* occ = new Reservation;
    occ->id = "c1.8.r.3";
    occ->is_occurrence = true;
    r->setFirstOccurrence(occ);
    GnStream out(nullptr, false);
    ASSERT_TRUE(r->route(out));
    out.endofrecord(TRUE);
    const W words = recordWords(out.output());
    r->rel_ref("test");
    ASSERT_GT(words.size(), 20u);
    for (size_t n = 1; n < words.size(); ++n) {
        int rc = -1;
        EXPECT_EQ(leftAllocated([&] { rc = decodeFresh(W(words.begin(), words.begin() + static_cast<long>(n))); }), 0)
            << n;
        EXPECT_EQ(rc, 0) << n;
    }
    const W many = Words().i(GN_CONTEXT).i(GN_RESERVATION).i(SPEC_RES_USERS).i(GN_ARRAY).i(GN_STRING).i(16000000).i(5)
                       .str("a").i(GN_END_OF_CONTEXT).w;
    int rc = -1;
    EXPECT_EQ(leftAllocated([&] { rc = decodeFresh(many); }), 0);
    EXPECT_EQ(rc, 0);
}

namespace {

// What one decode of a hostile record did: its result, the most it had allocated at once, what
// it left allocated and why the stream refused it.
struct Measured {
    int rc = -1;
    int64_t peak = 0;
    int64_t left = 0;
    std::string refusal;
};

// Runs decode(stream) on a stream over the words; the stream's own bytes are not counted in the
// peak.
template <class F>
Measured measure(const W& words, F decode) {
    Measured m;
    m.refusal.reserve(1024);
    const int64_t start = g_live.load();
    auto s = decodingStream(words);
    const int64_t before = g_live.load();
    g_peak = before;
    m.rc = decode(*s);
    m.peak = g_peak.load() - before;
    m.refusal = s->decodeRefusal().str();
    s.reset();  // with the text of its refusal
    m.left = g_live.load() - start;
    return m;
}

int routeFresh(GnStream& s) {
    Element* e = nullptr;
    int rc = Element::route_decode(s, e);
    if (rc) disposeUnlinked(e);
    return rc;
}

// Records of about `bytes` bytes whose values cost far more memory than their bytes.
W emptyTexts(size_t bytes) {
    const size_t n = bytes / 4;
    W w = {GN_ARRAY, GN_STRING, static_cast<uint32_t>(n), 5};
    w.resize(w.size() + n, 0);
    return w;
}
// A resource list that replaces its elements, each an empty key and an empty resource.
W emptyResources(size_t bytes) {
    W w = {GN_CONTEXT, GN_RESOURCE_LIST, SPEC_CTXLIST_MODE, GN_INTEGER, 0, SPEC_CTXLIST_ELEMENTS};
    while (w.size() * 4 < bytes) w.insert(w.end(), {GN_STRING, 0, GN_CONTEXT, GN_RESOURCE, GN_END_OF_CONTEXT});
    return w;
}
// The same list in its fast form: locate, owns and mode words, then key and type code each.
W emptyResourcesFast(size_t bytes) {
    W w = {0, 0, 0};
    while (w.size() * 4 < bytes) w.insert(w.end(), {GN_STRING, 0, GN_RESOURCE});
    return w;
}
// A context of sub-type `owner` announcing n children under `count_id`, then empty children of
// sub-type `child`, each under `child_id`, to fill the bytes.
W emptyChildren(GN_Type owner, GN_Specification count_id, GN_Specification child_id, GN_Type child, size_t bytes) {
    const size_t n = bytes / 16;
    W w = {GN_CONTEXT, static_cast<uint32_t>(owner), static_cast<uint32_t>(count_id), GN_INTEGER,
           static_cast<uint32_t>(n)};
    for (size_t i = 0; i < n; ++i)
        w.insert(w.end(), {static_cast<uint32_t>(child_id), GN_CONTEXT, static_cast<uint32_t>(child), GN_END_OF_CONTEXT});
    return w;
}
// A job whose every entry carries an empty text to a field it does not have.
W emptyTextEntries(size_t bytes) {
    W w = {GN_CONTEXT, GN_JOB};
    while (w.size() * 4 < bytes) w.insert(w.end(), {1, GN_STRING, 0});
    w.push_back(GN_END_OF_CONTEXT);
    return w;
}

// Lifts the job-step limit for the time of a case, so that the decode budget alone bounds it.
class StepLimit {
public:
    explicit StepLimit(int32_t n) : saved_(Job::stepLimit()) { Job::setStepLimit(n); }
    ~StepLimit() { Job::setStepLimit(saved_); }
    StepLimit(const StepLimit&) = delete;
    StepLimit& operator=(const StepLimit&) = delete;

private:
    int32_t saved_;
};

}  // namespace

// Memory follows the bytes: a record of 4 MB whose values would each cost many times their
// bytes (empty texts, empty list elements, empty steps and nodes) is refused once it has made
// what its bytes allow, never more than decodeFactor() times its size plus the allowance, and
// leaves nothing behind. Values that only carry a value to a field give their memory back, so
// a record of many of them decodes however long.
TEST(HostileRecordTest, RecordsMakeNoMoreMemoryThanTheirBytesAllow) {
    StepLimit unlimited(1 << 30);
    constexpr size_t kBytes = 4 << 20;
    struct Case {
        const char* what;
        W words;
        bool fast;  // through a resource list's fast form, else as a new element
        int rc;
    } cases[] = {
        {"empty texts in a text array", emptyTexts(kBytes), false, 0},
        {"empty resources in a resource list", emptyResources(kBytes), false, 0},
        {"empty resources in a resource list's fast form", emptyResourcesFast(kBytes), true, 0},
        {"empty nodes of a step", emptyChildren(GN_STEP, SPEC_STEP_NODE_COUNT, SPEC_STEP_NODE, GN_NODE, kBytes), false,
         0},
        {"empty steps of a job", emptyChildren(GN_JOB, SPEC_JOB_STEP_COUNT, SPEC_JOB_STEP, GN_STEP, kBytes), false, 0},
        {"entries of empty texts", emptyTextEntries(kBytes), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t bytes = static_cast<int64_t>(c.words.size()) * 4;
        auto decode = [&](GnStream& s) {
            if (!c.fast) return routeFresh(s);
            GnResourceList list;
            return list.routeFastPath(s);
        };
        decode(*decodingStream(c.words));  // what is made once (name tables) is made here
        const Measured m = measure(c.words, decode);
        EXPECT_EQ(m.rc, c.rc);
        EXPECT_EQ(m.left, 0);
        EXPECT_LE(m.peak, NetStream::kDefaultDecodeFactor * bytes + NetStream::kDecodeAllowance);
        if (c.rc == 0) {
            EXPECT_NE(m.refusal.find("bytes of memory"), std::string::npos) << m.refusal;
        } else {
            EXPECT_LT(m.peak, NetStream::kDecodeAllowance);
        }
    }
}

// The edge of the budget: slot i of a text list is charged before its four bytes are read, so
// (i + 1) slots of a text must fit in decodeFactor() times the 8 + 4i bytes delivered plus the
// allowance. The longest list of empty texts that fits decodes; one more fails and leaves
// nothing behind.
TEST(HostileRecordTest, ATextListJustInsideTheBudgetDecodesAndOneMoreFails) {
    const int64_t k = NetStream::kDefaultDecodeFactor;
    const int64_t slot = sizeof(string);
    const int64_t inside = (NetStream::kDecodeAllowance + 8 * k - slot) / (slot - 4 * k) + 1;
    for (int64_t n : {inside, inside + 1}) {
        SCOPED_TRACE(n);
        W words = {static_cast<uint32_t>(n), 5};
        words.resize(words.size() + static_cast<size_t>(n), 0);
        int rc = -1, size = -1;
        EXPECT_EQ(leftAllocated([&] {
                      Vector<string> v;
                      auto s = decodingStream(words);
                      rc = v.route(*s);
                      size = v.size();
                  }),
                  0);
        EXPECT_EQ(rc, n == inside ? 1 : 0);
        if (n == inside) {
            EXPECT_EQ(size, n);
        }
    }
}
