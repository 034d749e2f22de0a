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
#include "job/Node.h"
#include "job/Step.h"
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
