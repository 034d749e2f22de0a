// The picture of the torus machine: written by the machine's fast form and read back into the
// torus classes over a memory record and a socket pair, restricted by the route flags, and
// refused whole when its bytes are bad.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "torus/TorusPicture.h"
#include "support/XdrWords.h"
#include "stream/GnSocket.h"
#include "torus/MhMachine.h"

using namespace torus_picture;

namespace {

std::atomic<int> g_live{0};

// The torus classes as the factory makes them for this test: each counts while it lives, so
// that a failed decode can be seen to keep nothing.
template <class T>
class Counted : public T {
public:
    Counted() { ++g_live; }
    ~Counted() override { --g_live; }
};

// A plain function that fits the factory's allocator table. The object it returns has no reference
// yet, like any other from the factory.
template <class T>
Context* makeCounted() {
    return new Counted<T>;
}

class MhPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // All eight classes are replaced, so nested elements made during a decode are counted as
        // well as the machine itself.
        ContextFactory& f = context_factory();
        f.add_context_allocator(GN_MH_MACHINE, makeCounted<MhMachine>);
        f.add_context_allocator(GN_MH_BP, makeCounted<MhBP>);
        f.add_context_allocator(GN_MH_NODE_CARD, makeCounted<MhNodeCard>);
        f.add_context_allocator(GN_MH_IO_NODE, makeCounted<MhIONode>);
        f.add_context_allocator(GN_MH_SWITCH, makeCounted<MhSwitch>);
        f.add_context_allocator(GN_MH_WIRE, makeCounted<MhWire>);
        f.add_context_allocator(GN_MH_PORT_CONNECTION, makeCounted<MhPortConnection>);
        f.add_context_allocator(GN_MH_PARTITION, makeCounted<MhPartition>);
        sample = machine();
    }
    void TearDown() override {
        // Each test has to release the machines it read before it ends, or the count checked here
        // stays above 0.
        sample->rel_ref("test");
        EXPECT_EQ(g_live.load(), 0);
    }

    // A picture read into a machine the factory makes, held once; null (and nothing kept) when
    // it does not decode.
    static MhMachine* readPicture(GnStream& s) {
        auto* m = dynamic_cast<MhMachine*>(Context::allocate_context(GN_MH_MACHINE));
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        // Taken before decoding, so a failure halfway can be undone by one rel_ref, which also
        // lets go of the elements already read into the lists.
        m->get_ref("read");
        // The same method writes and reads; the direction set on the stream decides which.
        if (!m->routeFastPath(s)) {
            m->rel_ref("read");
            return nullptr;
        }
        return m;
    }

    // Encodes the machine into memory as 32-bit words, which the tests can cut or decode again.
    // What is written follows the route flags at the time of the call.
    static std::vector<uint32_t> pictureWords(MhMachine& m) {
        int rc = 0;
        auto words = encodedWords([&](GnStream& s) { return m.routeFastPath(s); }, &rc);
        EXPECT_EQ(rc, 1);
        return words;
    }

    MhMachine* sample = nullptr;
};

TEST_F(MhPictureTest, EveryFieldRoundTripsOverMemoryAndSocketPair) {
    {
        auto in = decodingStream(pictureWords(*sample));
        MhMachine* got = readPicture(*in);
        ASSERT_NE(got, nullptr);
        expectSameMachine(*sample, *got);
        got->rel_ref("read");
    }
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    GnStream out(new GnSocket(sv[0]), 5000), in(new GnSocket(sv[1]), 5000);
    // Writing has its own thread because a stream socket can block once its buffer is full, and
    // nothing would empty it if the same thread had to read afterwards.
    std::thread sender([&] {
        out.encode();
        EXPECT_TRUE(sample->routeFastPath(out));
        // Closes the record and sends it on; the reader's skiprecord below looks for the start of
        // this record.
        EXPECT_TRUE(out.endofrecord(TRUE));
    });
    in.decode();
    ASSERT_TRUE(in.skiprecord());
    MhMachine* got = readPicture(in);
    // The sender uses sample and out by reference, so it must be finished before the machines are
    // compared and the streams go away.
    sender.join();
    ASSERT_NE(got, nullptr);
    expectSameMachine(*sample, *got);
    got->rel_ref("read");
}

TEST_F(MhPictureTest, RouteFlagsChooseTheBasePartitionsWritten) {
    Vector<string> one;
    one.insert("R001");
    one.insert("R999");  // an id the machine does not have routes nothing more
    // Only R001 is left routed, so the picture read back is compared against that one base
    // partition.
    sample->enableBPRoute(&one);
    std::vector<std::string> only = {"R001"};
    {
        auto in = decodingStream(pictureWords(*sample));
        MhMachine* got = readPicture(*in);
        ASSERT_NE(got, nullptr);
        expectSameMachine(*sample, *got, &only);
        got->rel_ref("read");
    }
    // A null list turns every base partition back on, and the full comparison below shows that the
    // earlier restriction leaves no trace.
    sample->enableBPRoute(nullptr);
    auto in = decodingStream(pictureWords(*sample));
    MhMachine* got = readPicture(*in);
    ASSERT_NE(got, nullptr);
    expectSameMachine(*sample, *got);
    got->rel_ref("read");
}

// Tries every proper prefix, from no words at all to all but the last. The whole picture is left
// out because it does decode. The size check ahead of the loop keeps a nearly empty picture from
// passing as a real trial.
TEST_F(MhPictureTest, PictureCutShortAnywhereIsRefused) {
    std::vector<uint32_t> words = pictureWords(*sample);
    ASSERT_GT(words.size(), 100u);
    for (size_t n = 0; n < words.size(); ++n) {
        std::vector<uint32_t> cut(words.begin(), words.begin() + static_cast<long>(n));
        auto in = decodingStream(cut);
        EXPECT_EQ(readPicture(*in), nullptr) << "cut after " << n << " of " << words.size() << " words";
        // The sample is still held here yet the expected count is 0, so it is not among the
        // counted objects. An assertion stops at the first cut that keeps something, since every
        // later count would be off too.
        ASSERT_EQ(g_live.load(), 0);
    }
}

// The words of a list's fast-form header: locate, owns, update mode.
Words listHeader(GN_Specification id) { return Words().i(id).i(0).i(0).i(0); }
// The end mark stands where the key text of a further element would be.
Words listEnd() { return Words().strEl(ENDOFCONTEXTLIST); }

// A list entry is a key text, a class code, then field ids with their values up to
// GN_END_OF_CONTEXT. Two cases promise far more than they carry: a text length of 0x7ffffff0
// followed by one word, and an id count of 1 << 28, or 268435456, followed by one. Others use a
// known class or field in the wrong place, such as a wire among base partitions, so being known to
// the factory is not enough.
TEST_F(MhPictureTest, BadPicturesAreRefusedAndKeepNothing) {
    // A complete wire, so the case that puts it among the base partitions can be refused only for
    // its class, and the unfinished list only for its missing end.
    const Words wireBody = Words().i(SPEC_MH_WIRE_ID).strEl("W0").i(GN_END_OF_CONTEXT);
    const Words innerMachine = Words().i(SPEC_MH_MACHINE_NAME).strEl("inner").i(GN_END_OF_CONTEXT);
    struct Case {
        const char* what;
        Words words;
    } cases[] = {
        {"a text longer than the record", Words().i(SPEC_MH_MACHINE_NAME).i(GN_STRING).i(0x7ffffff0).i(0)},
        {"an id list whose count the record cannot hold",
         listHeader(SPEC_MH_MACHINE_PARTITIONS)
             .strEl("P")
             .i(GN_MH_PARTITION)
             .i(SPEC_MH_PT_BP_IDS)
             .i(GN_ARRAY)
             .i(GN_STRING)
             .i(1 << 28)
             .i(5)},
        {"a class of no torus element in the base-partition list",
         listHeader(SPEC_MH_MACHINE_BPS).strEl("R000").i(GN_STEP).i(GN_END_OF_CONTEXT).add(listEnd()).i(0)},
        {"a wire in the base-partition list",
         listHeader(SPEC_MH_MACHINE_BPS).strEl("W0").i(GN_MH_WIRE).add(wireBody).add(listEnd()).i(0)},
        {"a machine inside a base partition's node cards",
         listHeader(SPEC_MH_MACHINE_BPS)
             .strEl("R000")
             .i(GN_MH_BP)
             .i(SPEC_MH_BP_ID)
             .strEl("R000")
             .add(listHeader(SPEC_MH_BP_NODE_CARDS))
             .strEl("inner")
             .i(GN_MH_MACHINE)
             .add(innerMachine)
             .add(listEnd())
             .i(GN_END_OF_CONTEXT)
             .add(listEnd())
             .i(GN_END_OF_CONTEXT)},
        {"a state outside its enumeration",
         listHeader(SPEC_MH_MACHINE_BPS)
             .strEl("R000")
             .i(GN_MH_BP)
             .i(SPEC_MH_BP_STATE)
             .el(99)
             .i(GN_END_OF_CONTEXT)
             .add(listEnd())
             .i(GN_END_OF_CONTEXT)},
        {"a text for an integer field", Words().i(SPEC_MH_MACHINE_JOB_COUNT).strEl("seven").i(GN_END_OF_CONTEXT)},
        {"an id of no field of the machine", Words().i(99999).el(1).i(GN_END_OF_CONTEXT)},
        {"a base-partition field in the machine", Words().i(SPEC_MH_BP_ID).strEl("R000").i(GN_END_OF_CONTEXT)},
        {"a list without its end", listHeader(SPEC_MH_MACHINE_WIRES).strEl("W0").i(GN_MH_WIRE).add(wireBody)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto in = decodingStream(c.words.w);
        EXPECT_EQ(readPicture(*in), nullptr);
        // Checked besides the null answer, because elements made before the bad word was reached
        // must be gone too.
        EXPECT_EQ(g_live.load(), 0);
    }
}

}  // namespace
