#ifndef GANTREL_TESTS_RESERVATIONCLUSTER_H
#define GANTREL_TESTS_RESERVATIONCLUSTER_H

// The cluster of the reservation requests' wire tests: the real Gantr_negotiator with
// SCHEDULER_TYPE = BACKFILL (or another), one stand-in execution daemon serving three machines
// (node0001 .. node0003), and the job-queue daemon of the loopback host played by the test over
// TCP: reset first so that it is up, its steps sent as JobNew, its make requests sent as 123.
// Its orders (124 the reservation's data, 125 its removal, 126 the bindings ...) come to a
// scripted peer on the job-queue port, which answers each with 1. The test process may also ask
// as a command of the cluster (gn_query, gn_bind ...).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/Reservation.h"
#include "job/StepVars.h"
#include "model/Element.h"
#include "model/ListStream.h"
#include "stream/GnStream.h"
#include "support/MakeReservation.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/ScriptedPeer.h"
#include "support/WireJob.h"

class ReservationClusterTest : public ::testing::Test {
protected:
    static constexpr int kWaitMs = 60000;
    static constexpr const char kHosts[] = "127.0.0.2 node0001\n127.0.0.3 node0002\n127.0.0.4 node0003\n";

    // The accounts a cluster has unless a test gives its own: ann may make five reservations
    // of up to two hours within a day; bo none of his own; zed's user and group records allow
    // none at all; lim's group limit lets a day's recurrence pass while his own record sets none.
    static constexpr const char kAccounts[] =
        "batch: type = class\n"
        "ann: type = user\n    max_reservations = 5\n    max_reservation_duration = 7200\n"
        "    max_reservation_expiration = 86400\n"
        "bo: type = user\n    max_reservations = 0\n"
        "bob: type = user\n    max_reservations = 5\n"
        "zed: type = user\n    max_reservations = -1\n"
        "lim: type = user\n    max_reservations = 5\n    max_reservation_expiration = -1\n"
        "grp: type = group\n    max_reservations = 5\n"
        "g0: type = group\n    max_reservations = 0\n"
        "zgrp: type = group\n    max_reservations = -1\n"
        "lgrp: type = group\n    max_reservations = 5\n    max_reservation_expiration = 86400\n";

    static std::string nodeStanza(const std::string& name) {
        return name +
               ": type = machine\n"
               "    startd_runs_here = TRUE\n"
               "    schedd_runs_here = FALSE\n"
               "    START = (LoadAvg < 1000.0)\n"
               "    MAX_STARTERS = 2\n"
               "    class = batch(2)\n";
    }

    void TearDown() override {
        if (serving) {
            EXPECT_EQ(startd.stop(SIGTERM, "node0001"), 0);
        }
        if (started) {
            const int status = cm.stop();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
            EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
        }
        schedd.stop();
        // The process object goes once nothing of this process serves connections any more.
        if (api_) {
            delete ApiProcess::theApiProcess;
            struct Uninstall : GnConfigApi {
                using GnConfig::install;
            };
            Uninstall::install(nullptr);
            ApiError::clearPending();
        }
    }

    // The cluster under the scheduler with the further global keywords and the user, group and
    // class stanzas `accounts`; the job-queue daemon of this host is up once it returns.
    void startCluster(const std::string& scheduler = "BACKFILL", const std::string& globals = "",
                      const std::string& accounts = kAccounts) {
        for (int command : {25, 131})
            schedd.answer(command, ScriptedPeer::Answer{[](GnStream& s, const ScriptedPeer::Request&) {
                              ElementInt end(-1);
                              return end.route(s) != 0;
                          }});
        for (int command : {124, 125, 126, 118, 65, 3}) schedd.answer(command, ScriptedPeer::Answer::integer(1));
        ASSERT_TRUE(schedd.start()) << schedd.error();

        std::ofstream(cm.dir().file("hosts")) << kHosts;
        const std::string common =
            "HOST_TABLE = " + cm.dir().file("hosts") + "\nSTARTD_STREAM_PORT = " + std::to_string(startd.port()) +
            "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) + "\nDEFAULT_CLASS = batch\nMACHPRIO = 0\n";
        const std::string stanzas =
            nodeStanza("node0001") + nodeStanza("node0002") + nodeStanza("node0003") + accounts;
        cm.configure(common + "SCHEDULER_TYPE = " + scheduler +
                         "\nNEGOTIATOR_INTERVAL = 2\nNEGOTIATOR_CYCLE_DELAY = 1\n"
                         "RESERVATION_SETUP_TIME = 300\nRESERVATION_MIN_ADVANCE_TIME = 0\n" +
                         globals,
                     stanzas, "D_FULLDEBUG D_COMMAND D_RESERVATION");
        // The process object is made before the central manager runs: once it does, it connects
        // to the scripted daemon, whose connection threads read what the object's set-up writes.
        if (apiFromStart) makeApiProcess();
        ASSERT_TRUE(cm.start()) << cm.error();
        started = true;
        startd.shareMunge(cm.mungeSocket());
        startd.writeHosts(kHosts);
        startd.configure(common + "NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) + "\n", "", stanzas);
        std::vector<std::string> args = startd.defaultArgs("node0001");
        args.insert(args.end(), {"--machines", "3"});
        ASSERT_TRUE(startd.start(args, "node0001")) << startd.error() << startd.output();
        serving = true;
        for (const char* node : {"node0001", "node0002", "node0003"})
            ASSERT_TRUE(cm.waitForLog(std::string("set machine rescan in machine ") + node + " \n", 0, kWaitMs))
                << cm.logText();
        ASSERT_TRUE(cm.useHere()) << cm.error();
        std::string error;
        ASSERT_TRUE(cm.request(NegotiatorChild::STREAM, 22, nullptr, nullptr, nullptr, &error)) << error;
        ASSERT_TRUE(cm.waitForLog("Schedd on machine " + me + " is up\n", 0, kWaitMs)) << cm.logText();
    }

    // This process asks as a command of the cluster (gn_query, gn_bind ...): the daemon's
    // configuration, signed with its munged.
    // A test that asks so while requests are under way sets `apiFromStart` before startCluster.
    void useApiHere() {
        ASSERT_TRUE(cm.useHere()) << cm.error();
        if (!api_) makeApiProcess();
        ASSERT_NE(GnConfig::this_cluster, nullptr);
    }
    void makeApiProcess() {
        GnConfig::setConfigFile(cm.dir().configFile().c_str());
        ApiProcess::create(1);
        api_ = true;
    }

    // The answer to the request, sent from `from` (this host when null).
    int make(GnMakeReservationParms& p, const char* from = nullptr) {
        int answer = 1;
        std::string error;
        EXPECT_TRUE(sendMakeRequest(cm, p, answer, from, &error)) << error << cm.logText();
        return answer;
    }
    // Sends request `command` from this host with a body that does not decode: two words where
    // its record belongs. The answer's first word; none when the request failed or had no answer.
    std::optional<int32_t> sendCutBody(int command) {
        std::vector<uint32_t> reply;
        std::string error;
        const bool sent = cm.request(
            NegotiatorChild::STREAM, command,
            [](GnStream& s) {
                int junk = 0x7fffffff;
                return s.route(junk) != 0 && s.route(junk) != 0;
            },
            &reply, nullptr, &error);
        EXPECT_TRUE(sent) << error;
        if (!sent || reply.empty()) return std::nullopt;
        return static_cast<int32_t>(reply[0]);
    }
    // A request of this host's daemon, number `number`, by ann of grp, starting in an hour.
    GnMakeReservationParms* request(int number, int nodes = 1) {
        GnMakeReservationParms* p =
            newMakeRequest(me, number, "ann", "grp", static_cast<int>(time(nullptr)) + 3600, 600);
        p->number_of_nodes = nodes;
        return p;
    }

    // Sends one job of steps 0 .. n-1 of this host as JobNew; `edit` sets each step up. The
    // steps come held by their owner, so that they wait in the queues: a pass that started one
    // before the request under test arrives would change what the request finds. The job is
    // `owner`'s.
    void sendJob(const std::string& jobId, int n, const std::function<void(int, Step*)>& edit,
                 const char* owner = "ann") {
        std::vector<uint32_t> reply;
        std::string error;
        ASSERT_TRUE(cm.request(
            NegotiatorChild::STREAM, 7,
            [&](GnStream& s) {
                Job* j = makeWireJob(jobId, me, owner);
                UiLink<JobStep>* c = nullptr;
                Step* first = static_cast<Step*>(j->steps().getFirstJobStep(c));
                for (int i = 1; i < n; i++) {
                    Step* st = Step::allocate();
                    st->id(string((jobId + "." + std::to_string(i)).c_str()));
                    st->step_name = std::to_string(i).c_str();
                    auto* v = new StepVars;
                    v->class_name = "batch";
                    st->stepVars(v);
                    auto* node = new Node;
                    node->addTask(new Task);
                    st->addNode(node);
                    j->addStep(st);
                }
                int i = 0;
                for (JobStep* js = first; js; js = j->steps().getNextJobStep(c), i++) {
                    Step* st = static_cast<Step*>(js);
                    st->stepVars()->wall_clock_limit().hard(3600);
                    st->flags |= Step::USER_HOLD;
                    edit(i, st);
                }
                const bool ok = j->route(s) != 0;
                j->rel_ref(nullptr);
                ElementInt end(-1);
                return ok && end.route(s) != 0;
            },
            &reply, nullptr, &error))
            << error << cm.logText();
        ASSERT_TRUE(cm.waitForLog("@@@ JobNew jobid " + jobId + "\n", 0, kWaitMs)) << cm.logText();
    }

    // The dispatch time of the last start order (3) the daemon was sent for the step; 0 when it
    // was sent none.
    int dispatchTimeOf(const std::string& stepId) {
        int when = 0;
        for (const ScriptedPeer::Request& q : schedd.received(3)) {
            std::unique_ptr<GnStream> s = q.bodyStream();
            string id;
            if (!s->route(id) || stepId != id.c_str()) continue;
            s->setRouteFlag(0x32000003);  // the step form of a start order
            Element* e = nullptr;
            if (!Element::route_decode(*s, e)) continue;
            if (auto* st = dynamic_cast<Step*>(e)) when = st->dispatch_time;
            disposeUnlinked(e);
        }
        return when;
    }
    // Sends the job-state report `command` (9 JobStarted, 10 JobCompleted ...) of the step from
    // this host, as the step's job-queue daemon: its identifier, then the numbers.
    void sendReport(int command, const std::string& stepId, const std::vector<int>& numbers) {
        std::string error;
        EXPECT_TRUE(cm.request(
            NegotiatorChild::STREAM, static_cast<uint32_t>(command),
            [&](GnStream& s) {
                string id(stepId.c_str());
                if (!s.route(id)) return false;
                for (int n : numbers) {
                    int v = n;
                    if (!s.route(v)) return false;
                }
                return true;
            },
            nullptr, nullptr, &error))
            << error;
    }

    // The reservations the daemon was sent (124), decoded, in arrival order.
    std::vector<std::string> sentReservations(std::vector<Reservation*>* keep = nullptr) {
        std::vector<std::string> ids;
        for (const ScriptedPeer::Request& q : schedd.received(124)) {
            auto* r = new Reservation;
            r->get_ref(nullptr);
            EXPECT_TRUE(r->route(*q.bodyStream()));
            ids.push_back(r->id.str());
            if (keep)
                keep->push_back(r);
            else
                r->rel_ref(nullptr);
        }
        return ids;
    }
    static std::vector<std::string> names(const Vector<string>& v) {
        std::vector<std::string> out;
        for (int i = 0; i < v.size(); i++) out.push_back(v[i].str());
        return out;
    }

    const std::string me = NegotiatorChild::loopbackName();
    NegotiatorChild cm;
    StartdChild startd;
    ScriptedPeer schedd;
    bool serving = false;
    bool api_ = false;
    bool apiFromStart = false;
    bool started = false;
};

#endif
