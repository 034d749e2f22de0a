/*
 * Checks the record stream in memory and over socket pairs: values must come back as they went in,
 * broken records must be refused, and decoding must stay within a memory budget. The same route()
 * call writes on an encoding stream and reads on a decoding one, so a test fills a record, closes
 * it with endofrecord(), then reads it through a second stream. Over a socket, the reader calls
 * decode() and skiprecord() before its first route(). Values must be read in the order they were
 * written.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <arpa/inet.h>

#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"

namespace {

// Encodes one record with `fill` and returns its bytes.
template <class F>
datum encodeRecord(F fill) {
    GnStream out(nullptr, false);
    fill(out);
    EXPECT_TRUE(out.endofrecord(TRUE));
    datum d;
    // The bytes pass to the caller, which releases d.data with free().
    out.takeOutput(&d);
    return d;
}

// The raw XDR words of a record (after its fragment header).
std::vector<uint32_t> words(const datum& d) {
    std::vector<uint32_t> w;
    // Starts past the four header bytes and stops before a partial word: a 16-byte record yields
    // the words at 4, 8 and 12.
    for (int i = 4; i + 4 <= d.len; i += 4) {
        uint32_t v;
        // Copied rather than cast, since d.data + i need not be aligned for a uint32_t.
        std::memcpy(&v, d.data + i, 4);
        w.push_back(ntohl(v));
    }
    return w;
}

}  // namespace

TEST(GnStreamTest, MemoryRoundTripOfValues) {
    datum d = encodeRecord([](GnStream& s) {
        int i = -2;
        unsigned u = 7;
        // Too large for 32 bits, so a value cut to one word would not survive the trip.
        int64_t l = -5000000000LL;
        double f = 2.5;
        string t("hello");
        char* c = const_cast<char*>("c-text");
        datum block;
        block.data = const_cast<char*>("abc");
        block.len = 3;
        ASSERT_TRUE(s.route(i) && s.route(u) && s.route(l) && s.route(f) && s.route(t) && s.route(c) &&
                    s.route(&block));
    });
    GnStream in(&d, true);
    int i = 0;
    unsigned u = 0;
    int64_t l = 0;
    double f = 0;
    string t;
    // Decoding into a null pointer allocates the text, which is freed at the end of the test.
    char* c = nullptr;
    datum block;
    ASSERT_TRUE(in.route(i) && in.route(u) && in.route(l) && in.route(f) && in.route(t) && in.route(c) &&
                in.route(&block));
    EXPECT_EQ(i, -2);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(l, -5000000000LL);
    EXPECT_EQ(f, 2.5);
    EXPECT_EQ(t, "hello");
    EXPECT_STREQ(c, "c-text");
    // Fatal on mismatch, because the memcmp below reads three bytes.
    ASSERT_EQ(block.len, 3);
    EXPECT_EQ(std::memcmp(block.data, "abc", 3), 0);
    // Nothing more in the record.
    int extra;
    EXPECT_FALSE(in.route(extra));
    std::free(c);
    std::free(block.data);
    std::free(d.data);
}

TEST(GnStreamTest, StringWireFormIsXdrString) {
    datum d = encodeRecord([](GnStream& s) {
        string t("abcde");
        s.route(t);
    });
    // The length word, "abcd", then "e" padded to a full word: three in all.
    EXPECT_EQ(words(d).size(), 3u);
    EXPECT_EQ(words(d)[0], 5u);
    std::free(d.data);
}

TEST(GnStreamTest, MalformedRecordsFailCleanly) {
    // Each body breaks its own length word: 1000 with nothing after it, one that is -16 as a
    // signed int, 8 with only four bytes following, and no length at all.
    struct Case {
        const char* name;
        std::vector<uint32_t> body;  // XDR words of the record
    } cases[] = {
        {"string longer than record", {1000}},
        {"huge string length", {0xFFFFFFF0u}},
        {"truncated string", {8, 0x61626364}},
        {"empty record", {}},
    };
    for (const Case& c : cases) {
        std::vector<char> raw(4 + 4 * c.body.size());
        // The top bit marks the last fragment and the rest is the body's length in bytes; two
        // words give 0x80000008.
        uint32_t hdr = htonl(0x80000000u | static_cast<uint32_t>(4 * c.body.size()));
        std::memcpy(raw.data(), &hdr, 4);
        for (size_t i = 0; i < c.body.size(); ++i) {
            uint32_t w = htonl(c.body[i]);
            std::memcpy(raw.data() + 4 + 4 * i, &w, 4);
        }
        datum d;
        // The vector keeps ownership, so d.data is not freed here.
        d.data = raw.data();
        d.len = static_cast<int>(raw.size());
        GnStream in(&d, true);
        string t;
        EXPECT_FALSE(in.route(t)) << c.name;
        // A fresh stream, because the failed read may have consumed part of the first.
        GnStream in2(&d, true);
        datum block;
        EXPECT_FALSE(in2.route(&block)) << c.name;
        EXPECT_EQ(block.data, nullptr) << c.name;
    }
}

TEST(GnStreamTest, SocketPairCarriesRecordsBothWays) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    GnStream a(new GnSocket(sv[0]), 5000), b(new GnSocket(sv[1]), 5000);
    // The peer needs its own thread, as each side waits for the other's record.
    std::thread peer([&] {
        b.decode();
        ASSERT_TRUE(b.skiprecord());
        int n = 0;
        string s;
        ASSERT_TRUE(b.route(n) && b.route(s));
        b.encode();
        // 40 plus the two characters of "ab" makes the 42 checked below.
        int reply = n + static_cast<int>(s.size());
        ASSERT_TRUE(b.route(reply));
        ASSERT_TRUE(b.endofrecord(TRUE));
    });
    a.encode();
    int n = 40;
    string s("ab");
    ASSERT_TRUE(a.route(n) && a.route(s) && a.endofrecord(TRUE));
    a.decode();
    ASSERT_TRUE(a.skiprecord());
    int reply = 0;
    ASSERT_TRUE(a.route(reply));
    EXPECT_EQ(reply, 42);
    peer.join();
}

TEST(GnStreamTest, PeerThatGoesAwayEndsTheRead) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    GnStream a(new GnSocket(sv[0]), 5000);
    ::close(sv[1]);
    a.decode();
    // The result is ignored; what matters is that the following route() fails once the other end
    // is closed.
    a.skiprecord();
    int v;
    EXPECT_FALSE(a.route(v));
}

TEST(GnStreamTest, NoSocketOperationsAndRecordLines) {
    ScopedCapture cap(D_XDR);
    GnStream s(nullptr, false);
    char buf[4];
    EXPECT_EQ(s.get_fd(), -1);
    EXPECT_EQ(s.read(buf, 4), -1);
    EXPECT_EQ(s.write(buf, 4), -1);
    EXPECT_EQ(s.send(buf, 4), -1);
    EXPECT_EQ(s.recvfrom(buf, 4), -1);
    EXPECT_EQ(s.sendto(buf, 4), -1);
    // Of the calls made here only these two print under D_XDR, hence exactly two captured lines.
    s.skiprecord();
    s.endofrecord(TRUE);
    auto l = cap->lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "bool_t NetStream::skiprecord(), fd = -1.\n");
    EXPECT_EQ(l[1], "bool_t NetStream::endofrecord(bool_t), fd = -1.\n");
}

TEST(GnStreamTest, RouteFlagLayout) {
    // The third argument fills the top four bits, the second the next four, and the first the low
    // end: 9, 4 and 0x5D give 0x9400005D.
    EXPECT_EQ(GnStream::makeRouteFlag(0x5D, 4, 9), 0x9400005Du);
    EXPECT_EQ(GnStream::makeRouteFlag(0x1F, 1, 3), 0x3100001Fu);
    GnStream s(nullptr, false);
    s.setCommandWord(0x3200007C);
    EXPECT_EQ(s.commandId(), 0x7C);
}

// Memory follows the bytes delivered: a record may make decodeFactor() bytes of memory for each
// byte it has delivered, plus the allowance. A charge past that fails and says why, a block given
// back makes room again, nothing is charged while encoding, and each record starts afresh.
TEST(GnStreamTest, DecodeBudgetFollowsTheBytesDeliveredInEachRecord) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    GnStream out(new GnSocket(sv[0]), 5000), in(new GnSocket(sv[1]), 5000);
    out.encode();
    // Accepted whatever its size and not counted, since the stream is encoding.
    EXPECT_TRUE(out.charge(8 * NetStream::kDecodeAllowance));
    EXPECT_EQ(out.charged(), 0);
    // Two identical records, so the second can show that the count restarts and reaches the same
    // cost.
    for (int record = 0; record < 2; ++record) {
        int n = 7;
        string text(std::string(200, 'x')), empty;
        ASSERT_TRUE(out.route(n) && out.route(text) && out.route(empty) && out.endofrecord(TRUE));
    }

    in.decode();
    ASSERT_TRUE(in.skiprecord());
    int n = 0;
    string text, empty;
    ASSERT_TRUE(in.route(n) && in.route(text));
    // A text costs its bytes and the allocator's bookkeeping; an empty one fits in its holder.
    const int64_t text_cost = in.charged();
    EXPECT_GE(text_cost, 200);
    EXPECT_LE(text_cost, 200 + 1 + NetStream::kAllocationOverhead);
    ASSERT_TRUE(in.route(empty));
    EXPECT_EQ(in.charged(), text_cost);

    // The int, the text's length word and its 200 bytes (already a multiple of four, so no
    // padding), and the empty text's length word: 212 bytes.
    const int64_t delivered = 4 + (4 + 200) + 4;
    const int64_t budget = in.decodeFactor() * delivered + NetStream::kDecodeAllowance;
    // Lands exactly on the limit, which is still allowed.
    EXPECT_TRUE(in.charge(budget - in.charged()));
    EXPECT_TRUE(in.decodeRefusal().empty());
    EXPECT_FALSE(in.charge(1));
    // A refused charge is not added to the count.
    EXPECT_EQ(in.charged(), budget);
    EXPECT_NE(in.decodeRefusal().find("more than " + string(static_cast<long long>(budget)) + " bytes of memory"),
              -1)
        << in.decodeRefusal().c_str();
    in.refund(16);
    EXPECT_TRUE(in.charge(16));
    // A stream allowed more per byte takes more.
    in.setDecodeFactor(in.decodeFactor() + 1);
    // One more per byte over 212 delivered bytes opens room for exactly 212, so the next single
    // byte is refused again.
    EXPECT_TRUE(in.charge(delivered));
    EXPECT_FALSE(in.charge(1));
    // Zero restores the default factor.
    in.setDecodeFactor(0);
    EXPECT_EQ(in.decodeFactor(), NetStream::kDefaultDecodeFactor);

    // Moving to the next record clears both the count and the refusal text.
    ASSERT_TRUE(in.skiprecord());
    EXPECT_EQ(in.charged(), 0);
    EXPECT_TRUE(in.decodeRefusal().empty());
    ASSERT_TRUE(in.route(n) && in.route(text) && in.route(empty));
    EXPECT_EQ(text.str(), std::string(200, 'x'));
    EXPECT_EQ(in.charged(), text_cost);
}
