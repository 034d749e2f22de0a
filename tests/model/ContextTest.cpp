/*
 * Tests reference-counted records that are sent as a stream of ids and typed elements and rebuilt
 * on the other side. A small record subclass supplies an element for each id when encoding and
 * takes elements back by id when decoding. A factory entry registered before the tests run lets
 * the decoder create that subclass from its sub-type code. Two static counters, one for factory
 * calls and one for destructor runs, let the tests observe creation and deletion by comparing
 * before and after values. Later tests damage an encoded record word by word and check arithmetic
 * and comparison on single elements.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "log/dprintf.h"
#include "model/Context.h"
#include "model/ElementArray.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "util/Vector.h"

namespace {

constexpr GN_Type kSampleType = 9001;
constexpr GN_Specification kNumber = 42001, kName = 42002, kList = 42003, kChild = 42004;

// A context with an int, a text, an int vector and an optional child context.
class Sample : public Context {
public:
    // Travels as the second word of an encoded record and selects the factory entry on decoding.
    GN_Type sub_type() const override { return kSampleType; }
    using Context::fetch;
    // The order here fixes the word positions that the malformed-record test indexes. A null child
    // is left out and still counts as success; the first item that fails ends the encoding with 0.
    int encode(GnStream& s) override {
        if (!route_variable(s, kNumber) || !route_variable(s, kName) || !route_variable(s, kList)) return 0;
        return child ? route_variable(s, kChild) : 1;
    }
    // The value cases build a new element at each call, while the child case hands out the child
    // object itself and takes no reference for it.
    Element* fetch(GN_Specification id) override {
        switch (id) {
        case kNumber: return Element::allocate_int(number);
        case kName: return Element::allocate_string(name);
        case kList: return Element::allocate_array(GN_INTEGER, &list, 0);
        case kChild: return child;
        default: return nullptr;
        }
    }
    // The element is disposed of whether or not it was accepted. That is harmless for a child,
    // since deallocate leaves a context alive and take has already secured a reference to it.
    int insert(GN_Specification id, Element* e) override {
        int rc = take(id, e);
        if (e) e->deallocate();
        return rc;
    }
    int take(GN_Specification id, Element* e) {
        switch (id) {
        case kNumber: return e->to_int(number);
        case kName: e->to_string(name); return 1;
        case kList: return e->to_vector(list);
        case kChild:
            // Both checks must come before the static_cast, which verifies nothing itself: a
            // context of another sub-type would be misread as a Sample.
            if (e->type() != GN_CONTEXT || e->sub_type() != kSampleType) return 0;
            child = static_cast<Sample*>(e);
            // Balanced by the release in the destructor, so the parent keeps its child alive for
            // as long as it lives.
            child->get_ref("child");
            return 1;
        default: return 0;
        }
    }
    ~Sample() override {
        ++destroyed;
        if (child) child->rel_ref("child");
    }
    int number = 0;
    string name;
    // The 5 is the vector's increment, which is also written to the stream after the count.
    Vector<int> list{0, 5};
    Sample* child = nullptr;
    // Counts calls of makeSample only; a Sample built directly does not change it.
    static int made;
    // Counts every destructor run, stack objects included, so tests compare it with an earlier
    // reading.
    static int destroyed;
};
int Sample::made = 0;
int Sample::destroyed = 0;

Context* makeSample() {
    ++Sample::made;
    return new Sample;
}

// The constructor of this static object registers the allocator before main starts the tests.
// Without the entry, decoding sub-type 9001 would fail like the unregistered case below.
struct RegisterSample {
    RegisterSample() { context_factory().add_context_allocator(kSampleType, makeSample); }
} registerSample;

}  // namespace

TEST(ContextTest, RoutesAcrossSocketPairIntoFactoryMadeSubclass) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    GnStream out(new GnSocket(sv[0]), 5000), in(new GnSocket(sv[1]), 5000);
    auto* s = new Sample;
    s->get_ref("test");
    s->number = 17;
    s->name = "host.example.7";
    s->list.insert(3);
    s->list.insert(-9);
    s->child = new Sample;
    // The child is assigned directly, bypassing take, so the reference that the parent's
    // destructor gives back is taken by hand.
    s->child->get_ref("child");
    s->child->number = 5;
    // Sending on its own thread lets both ends of the socket pair run at once, so neither side has
    // to finish before the other starts.
    std::thread sender([&] {
        out.encode();
        EXPECT_TRUE(s->route(out));
        EXPECT_TRUE(out.endofrecord(TRUE));
    });
    in.decode();
    ASSERT_TRUE(in.skiprecord());
    Element* e = nullptr;
    int madeBefore = Sample::made;
    ASSERT_TRUE(Element::route_decode(in, e));
    sender.join();
    ASSERT_NE(e, nullptr);
    // Two factory calls: one for the outer record and one for its child. The samples being sent
    // were made with new and are not counted.
    EXPECT_EQ(Sample::made, madeBefore + 2);
    auto* got = dynamic_cast<Sample*>(e);
    ASSERT_NE(got, nullptr);
    got->get_ref("test");
    EXPECT_EQ(got->number, 17);
    EXPECT_EQ(got->name, "host.example.7");
    ASSERT_EQ(got->list.size(), 2);
    EXPECT_EQ(got->list[0], 3);
    EXPECT_EQ(got->list[1], -9);
    ASSERT_NE(got->child, nullptr);
    EXPECT_EQ(got->child->number, 5);
    got->rel_ref("test");
    s->rel_ref("test");
}

// A non-null element pointer makes route_decode fill that object: the pointer stays the same and
// the factory is not called.
TEST(ContextTest, DecodeInPlaceIntoExistingObject) {
    Sample src;
    src.number = 99;
    src.name = "in place";
    GnStream out(nullptr, false);
    ASSERT_TRUE(src.route(out));
    out.endofrecord(TRUE);
    datum d;
    out.takeOutput(&d);
    GnStream in(&d, true);
    Sample target;
    Element* e = &target;
    int madeBefore = Sample::made;
    ASSERT_TRUE(Element::route_decode(in, e));
    EXPECT_EQ(e, &target);
    EXPECT_EQ(Sample::made, madeBefore);
    EXPECT_EQ(target.number, 99);
    EXPECT_EQ(target.name, "in place");
    // The buffer handed over by takeOutput is released here, after the last use of the stream
    // reading from it.
    free(d.data);
}

// Both calls return the count after the change. A new object starts at 0, so the first reference
// gives 1 and its release gives 0, which deletes the object; s must not be used after that.
TEST(ContextTest, ReferenceCountRule) {
    int before = Sample::destroyed;
    auto* s = new Sample;
    EXPECT_EQ(s->get_ref("a"), 1);
    EXPECT_EQ(s->display_ref(), 1);
    EXPECT_EQ(s->rel_ref("a"), 0);
    EXPECT_EQ(Sample::destroyed, before + 1);
}

// References taken and given back on several threads at once: none is lost, and only the
// owner's last release deletes the context.
TEST(ContextTest, ReferencesFromManyThreadsBalance) {
    int before = Sample::destroyed;
    auto* s = new Sample;
    s->get_ref("owner");
    std::vector<std::thread> users;
    // Four threads make 20000 pairs each, 80000 in all. The owner's reference keeps the count
    // between 1 and 5 meanwhile, so no user's release can reach 0 and delete the object.
    for (int t = 0; t < 4; ++t)
        users.emplace_back([s] {
            for (int i = 0; i < 20000; ++i) {
                s->get_ref("user");
                s->rel_ref("user");
            }
        });
    for (std::thread& t : users) t.join();
    EXPECT_EQ(s->display_ref(), 1);
    EXPECT_EQ(Sample::destroyed, before);
    EXPECT_EQ(s->rel_ref("owner"), 0);
    EXPECT_EQ(Sample::destroyed, before + 1);
}

// The fresh object has count 0, so one release takes it below zero. The statement runs in a child
// process, so its abort does not end the test run.
TEST(ContextDeathTest, ReleaseBelowZeroAborts) {
    EXPECT_DEATH(
        {
            Sample s;
            s.rel_ref(nullptr);
        },
        "");
}

TEST(ContextTest, NullLabelTracesAsNULL) {
    ScopedCapture cap(D_REFCOUNT);
    trace_reference(D_REFCOUNT, "-REF(STEP)", "host.1.0", 0, nullptr, false);
    trace_reference(D_REFCOUNT, "+REF(STEP)", "host.1.0", 1, "int f()", true);
    auto l = cap->lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "-REF(STEP): host.1.0: count decremented to 0, label NULL.\n");
    EXPECT_EQ(l[1], "+REF(STEP): host.1.0: count incremented to 1, label int f().\n");
}

TEST(ContextTest, InsertDisposesOfElementAndDeallocateKeepsContext) {
    struct Accepting : Context {
        // Not reached by the base insert, which uses the base do_insert.
        int do_insert(GN_Specification, Element*) override { return 1; }
    };
    // Raises a flag in its destructor, making disposal visible after the pointer itself can no
    // longer be used.
    struct Probe : ElementInt {
        explicit Probe(bool* gone) : gone_(gone) {}
        ~Probe() override { *gone_ = true; }
        bool* gone_;
    };
    bool gone = false;
    Accepting r;
    EXPECT_EQ(r.insert(1, new Probe(&gone)), 0);  // the base do_insert stores nothing
    EXPECT_TRUE(gone);
    int before = Sample::destroyed;
    Sample s;
    // The object is on the stack with no references, so deallocate must not delete it; the
    // unchanged counter shows that it does not.
    s.deallocate();
    EXPECT_EQ(Sample::destroyed, before);
}

TEST(ContextTest, FetchByNameFindsAttributesCaseInsensitively) {
    Sample s;
    s.addAttribute("machine.host.1.0", Element::allocate_string("node7"));
    // The using-declaration in Sample makes this overload reachable, since the override taking an
    // id would otherwise hide it. The caller deallocates the element it receives.
    Element* e = s.fetch("MACHINE.host.1.0");
    ASSERT_NE(e, nullptr);
    string v;
    EXPECT_EQ(e->to_string(v), "node7");
    e->deallocate();
    EXPECT_EQ(s.fetch("absent"), nullptr);
}

// A record's lock and attributes are made at their first use: threads that first lock a fresh
// record at once get the one lock, and attributes added afterwards are kept beside it.
TEST(ContextTest, LockFirstTakenByManyThreadsIsOneLock) {
    Sample s;
    // Holds the threads until all four exist, so that their first calls for the lock are likely to
    // overlap.
    std::atomic<bool> go{false};
    // Sized in advance so that each thread writes its own slot without locking; the slots are read
    // only after the joins.
    std::vector<Semaphore*> seen(4, nullptr);
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t)
        users.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            Semaphore& lock = s.contextSemaphore();
            seen[t] = &lock;
            lock.p();
            lock.v();
        });
    go = true;
    for (std::thread& t : users) t.join();
    for (Semaphore* l : seen) EXPECT_EQ(l, &s.contextSemaphore());
    // Every p was matched by a v, so the value is back at 1.
    EXPECT_EQ(s.contextSemaphore().value(), 1);
    s.addAttribute("Tag", Element::allocate_int(3));
    Element* e = s.fetch("tag");
    ASSERT_NE(e, nullptr);
    int v = 0;
    EXPECT_TRUE(e->to_int(v));
    EXPECT_EQ(v, 3);
    e->deallocate();
    EXPECT_EQ(&s.contextSemaphore(), seen[0]);
}

namespace {
// The words of an encoded sample, for making malformed variants.
std::vector<uint32_t> sampleWords() {
    Sample src;
    src.number = 1;
    src.name = "abcd";
    src.list.insert(7);
    GnStream out(nullptr, false);
    src.route(out);
    out.endofrecord(TRUE);
    std::vector<uint32_t> w;
    const auto& o = out.output();
    // Starts at byte 4 to skip the record header, because decodes writes a header of its own to
    // suit the changed length.
    for (size_t i = 4; i + 4 <= o.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, o.data() + i, 4);
        w.push_back(ntohl(v));
    }
    return w;
}

// Returns whether the words decode as one element, and frees whatever was decoded.
bool decodes(const std::vector<uint32_t>& body) {
    std::vector<char> raw(4 + 4 * body.size());
    // The top bit marks the last fragment and the rest is the length in bytes: the 16 words of the
    // good sample give 64, so the header is 0x80000040.
    uint32_t hdr = htonl(0x80000000u | static_cast<uint32_t>(4 * body.size()));
    std::memcpy(raw.data(), &hdr, 4);
    for (size_t i = 0; i < body.size(); ++i) {
        uint32_t v = htonl(body[i]);
        std::memcpy(raw.data() + 4 + 4 * i, &v, 4);
    }
    datum d;
    d.data = raw.data();
    d.len = static_cast<int>(raw.size());
    GnStream in(&d, true);
    Element* e = nullptr;
    if (!Element::route_decode(in, e)) return false;
    if (auto* c = dynamic_cast<Context*>(e)) {
        // Deallocate does not free a context, so a reference is taken and given back to bring the
        // count to 0 and delete it.
        c->get_ref(nullptr);
        c->rel_ref(nullptr);
    } else {
        e->deallocate();
    }
    return true;
}
}  // namespace

TEST(ContextTest, MalformedRecordsFailToDecode) {
    std::vector<uint32_t> good = sampleWords();
    // Layout: 17, 9001, id 42001, 29, 1, id 42002, 55, 4, "abcd", id 42003, 14, 29, count 1, inc 5, 7, 0
    ASSERT_TRUE(decodes(good));
    struct Case {
        const char* name;
        std::vector<uint32_t> body;
    };
    std::vector<Case> cases;
    // Six words end just after id 42002, leaving that id without its element.
    cases.push_back({"truncated", std::vector<uint32_t>(good.begin(), good.begin() + 6)});
    auto wrongType = good;
    wrongType[3] = 12345;  // unknown element type code
    cases.push_back({"unknown type code", wrongType});
    auto unknownCtx = good;
    unknownCtx[1] = 777;  // no class registered for this sub-type
    cases.push_back({"unregistered context", unknownCtx});
    auto hugeCount = good;
    hugeCount[12] = 0x7FFFFFFF;  // the vector's count
    cases.push_back({"huge count", hugeCount});
    auto noEnd = good;
    noEnd.pop_back();  // end marker missing
    cases.push_back({"missing end marker", noEnd});
    auto hugeString = good;
    // Word 7 is the length of the text, 4 in the good sample; the new value is far more than the
    // record holds.
    hugeString[7] = 0xFFFFFF00u;
    cases.push_back({"huge string length", hugeString});
    for (const Case& c : cases) EXPECT_FALSE(decodes(c.body)) << c.name;
}

// Integer division drops the remainder, so 7 / 2 gives 3, while division by zero and comparing a
// text with a number give no result. The sum 4000000000 exceeds the 32-bit signed limit of
// 2147483647 and must not wrap.
TEST(ElementTest, ValueModel) {
    struct Case {
        Element* a;
        Element* b;
        Operator op;
        bool logical;
        const char* expect;  // to_string of the result, or null for no result
    } cases[] = {
        {new ElementInt(7), new ElementInt(2), OP_DIVIDE, false, "3"},
        {new ElementInt(7), new ElementInt(0), OP_DIVIDE, false, nullptr},
        {new ElementInt(2), new ElementFloat(0.5), OP_MULTIPLY, false, "1"},
        {new ElementInt(2000000000), new ElementInt(2000000000), OP_PLUS, false, "4000000000"},
        {new ElementString("a"), new ElementString("a"), OP_EQ, true, "TRUE"},
        {new ElementString("a"), new ElementInt(1), OP_EQ, true, nullptr},
        {new ElementInt(3), new ElementFloat(3.5), OP_LT, true, "TRUE"},
        {new ElementBool(true), new ElementInt(0), OP_AND, true, "FALSE"},
    };
    for (const Case& c : cases) {
        Element* r = c.logical ? c.a->logical(c.b, c.op) : c.a->arithmetic(c.b, c.op);
        if (!c.expect) {
            EXPECT_EQ(r, nullptr);
        } else {
            ASSERT_NE(r, nullptr);
            string s;
            EXPECT_EQ(r->to_string(s), c.expect);
            // The result is an element of its own, deallocated separately from the two operands.
            r->deallocate();
        }
        c.a->deallocate();
        c.b->deallocate();
    }
}
