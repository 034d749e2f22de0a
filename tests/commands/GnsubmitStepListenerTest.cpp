// The listener of gnsubmit -s in this process: it listens from prepare on (a report sent before
// wait is not lost), counts only "FOOBAR" reports, and closes every connection and itself,
// also when a report cannot be read.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/gnsubmit/StepListener.h"
#include "stream/GnSocket.h"
#include "support/CapturePrinter.h"

namespace {

class GnsubmitStepListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        printer_ = new CapturePrinter(0);
        printer_->get_ref();
        Printer::setDefPrinter(printer_);
    }
    void TearDown() override {
        Printer::setDefPrinter(nullptr);
        printer_->rel_ref();
    }

    static int portOf(const StepListener& l) {
        const std::string& a = l.address();
        return std::stoi(a.substr(a.rfind(':') + 1));
    }
    // Connects to the listener on loopback and sends `bytes`; null when it cannot connect.
    static std::unique_ptr<GnSocket> report(const StepListener& l, const std::string& bytes) {
        string why;
        std::unique_ptr<GnSocket> s(GnSocket::connectTcp("127.0.0.1", portOf(l), 10000, &why));
        if (s && !bytes.empty()) s->write(bytes.data(), static_cast<unsigned>(bytes.size()));
        return s;
    }
    static int openDescriptors() {
        int n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    }

    CapturePrinter* printer_ = nullptr;
};

TEST_F(GnsubmitStepListenerTest, ReportsSentBeforeTheWaitCountAndOnlyFoobarCounts) {
    StepListener l("gnsubmit");
    ASSERT_TRUE(l.prepare());
    char host[257] = {};
    gethostname(host, 256);
    const std::string prefix = std::string(host) + ":";
    ASSERT_EQ(l.address().rfind(prefix, 0), 0u) << l.address();
    EXPECT_GT(portOf(l), 0);
    EXPECT_EQ(std::to_string(portOf(l)), l.address().substr(prefix.size()));
    // All sent before the wait begins: the backlog keeps them.
    auto a = report(l, "FOOBAR 1");
    auto b = report(l, "FOOBA");
    auto c = report(l, "");
    auto d = report(l, "FOOBARFOOBAR");
    ASSERT_TRUE(a && b && c && d);
    c->shutdown();
    EXPECT_EQ(l.wait(2), 0);
    EXPECT_EQ(printer_->all(), "");
    // Every connection was closed by the listener, and the listener is gone.
    char byte;
    for (auto* s : {a.get(), b.get(), d.get()}) EXPECT_EQ(::recv(s->fd(), &byte, 1, 0), 0);
    string why;
    std::unique_ptr<GnSocket> late(GnSocket::connectTcp("127.0.0.1", portOf(l), 10000, &why));
    EXPECT_FALSE(late);
}

TEST_F(GnsubmitStepListenerTest, NoStepsMeansNoWait) {
    StepListener l("gnsubmit");
    ASSERT_TRUE(l.prepare());
    EXPECT_EQ(l.wait(0), 0);
}

TEST_F(GnsubmitStepListenerTest, AFailingReadEndsTheWaitAndClosesTheConnection) {
    const int before = openDescriptors();
    {
        StepListener l("gnsubmit");
        ASSERT_TRUE(l.prepare());
        // A connection reset before its data is read: the read fails.
        auto s = report(l, "");
        ASSERT_TRUE(s);
        linger hard{1, 0};
        ASSERT_EQ(setsockopt(s->fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        s.reset();
        EXPECT_EQ(l.wait(1), -1);
        EXPECT_EQ(printer_->all(), "gnsubmit: 2512-096 Error receiving notification of job step completion.\n");
        // Neither the connection nor the listening socket is left open.
        EXPECT_EQ(openDescriptors(), before);
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
