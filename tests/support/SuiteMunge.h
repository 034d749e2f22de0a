#ifndef GANTREL_TESTS_SUITEMUNGE_H
#define GANTREL_TESTS_SUITEMUNGE_H

// A test suite's private munged and its use by each test of the suite. The suite starts the
// daemon once and stops it at its end; each test holds a MungeInForce member, so that this
// process signs with the daemon while the test runs and the socket that was in force before
// comes back when the test's fixture goes:
//
//   static void SetUpTestSuite() { munge.start(); }
//   static void TearDownTestSuite() { munge.stop(); }
//   inline static SuiteMunge munge;
//   MungeInForce munge_in_force{munge.socket()};

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/MungeDaemon.h"
#include "trans/TransSettings.h"

class SuiteMunge {
public:
    // Starts the daemon; a fatal failure of the suite's set-up when it does not start.
    void start() {
        daemon_ = std::make_unique<MungeDaemon>();
        ASSERT_TRUE(daemon_->start()) << daemon_->error();
    }
    void stop() { daemon_.reset(); }
    // The daemon's socket; empty while it is not started.
    std::string socket() const { return daemon_ ? daemon_->socket() : std::string(); }

private:
    std::unique_ptr<MungeDaemon> daemon_;
};

// The process's MUNGE socket (TransSettings::current()) for the object's time: `socket` when one
// is given, else the one in force, which the test may change meanwhile; whatever was in force
// when the object was made is put back when it goes.
class MungeInForce {
public:
    explicit MungeInForce(const std::string& socket = "") : saved_(TransSettings::current().munge_socket) {
        if (!socket.empty()) TransSettings::current().munge_socket = socket;
    }
    ~MungeInForce() { TransSettings::current().munge_socket = saved_; }
    MungeInForce(const MungeInForce&) = delete;
    MungeInForce& operator=(const MungeInForce&) = delete;

private:
    string saved_;
};

#endif
