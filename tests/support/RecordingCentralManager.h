#ifndef GANTREL_TESTS_RECORDINGCENTRALMANAGER_H
#define GANTREL_TESTS_RECORDINGCENTRALMANAGER_H

// The interface tests' cluster (QueryClusterTest) with a ScriptedPeer playing its central
// manager on the port the configuration names: a command run as a real program sends its
// request there over TCP, signed with the suite's MUNGE daemon, and the peer records it and
// answers the code the test chose for that command id, as the central manager answers (one
// integer, then the end of the record). The recorded body decodes into the parameter record the
// request carries.
//
//   class MyTest : public RecordingCentralManagerTest {};
//   cm->answer(124, ScriptedPeer::Answer::integer(0));
//   CommandResult r;
//   std::string seen = request<GnChangeReservationParms>("gnchres", {"-R", "h.1.r", "-d", "30"}, 124, 0, r);
//
// The commands run under TZ=UTC, so that a date and time word names the instant utcSeconds() gives.
// recordText() writes the members of a change or remove record that differ from those of an empty
// one, for tables of expected records.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "job/ReservationParms.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/QueryCluster.h"
#include "support/ScriptedPeer.h"

// The instant of a UTC date and time, in seconds, as text.
inline std::string utcSeconds(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return std::to_string(static_cast<long long>(timegm(&t)));
}

namespace recording {

// " name=value" (no blank before the first item), for a value that is not empty.
inline void addText(std::string& out, const char* name, const std::string& value) {
    if (!value.empty()) out += (out.empty() ? "" : " ") + std::string(name) + "=" + value;
}
inline void addNumber(std::string& out, const char* name, int value, int none) {
    if (value != none) addText(out, name, std::to_string(value));
}
// The names joined by ",".
inline void addList(std::string& out, const char* name, const Vector<string>& names) {
    std::string words;
    for (int i = 0; i < names.size(); i++) words += (i ? "," : "") + names[i].str();
    addText(out, name, words);
}

}  // namespace recording

// "id=h.1.r duration_change=3 duration=1800": the members in the order of the declaration.
inline std::string recordText(const GnChangeReservationParms& p) {
    using namespace recording;
    std::string out;
    addText(out, "id", p.reservation_id.str());
    addNumber(out, "start_change", p.start_time_change, -1);
    addNumber(out, "start", p.start_time, 0);
    addNumber(out, "duration_change", p.duration_change, -1);
    addNumber(out, "duration", p.duration, 0);
    addNumber(out, "node_change", p.node_change, -1);
    addNumber(out, "nodes", p.number_of_nodes, 0);
    addNumber(out, "cnodes", p.number_of_mh_cnodes, 0);
    addList(out, "hosts", p.node_list);
    addText(out, "step", p.job_step.str());
    addNumber(out, "user_change", p.user_list_change, -1);
    addList(out, "users", p.user_list);
    addNumber(out, "group_change", p.group_list_change, -1);
    addList(out, "groups", p.group_list);
    addNumber(out, "shared", p.shared_mode, -1);
    addNumber(out, "remove_on_idle", p.remove_on_idle_mode, -1);
    addNumber(out, "owner_change", p.owner_change, -1);
    addText(out, "owner", p.new_owner.str());
    addNumber(out, "owning_group_change", p.group_change, -1);
    addText(out, "owning_group", p.new_group.str());
    addNumber(out, "binding", p.binding_method, 0);
    addNumber(out, "expiration", p.expiration, 0);
    addNumber(out, "occurrence_only", p.first_occurrence_only, 0);
    if (p.schedule) addText(out, "schedule", p.schedule->crontabText().str());
    return out;
}

// "ids=h.1.r users=me end=<seconds>".
inline std::string recordText(const GnRemoveReservationParms& p) {
    using namespace recording;
    std::string out;
    addList(out, "ids", p.reservation_list);
    addList(out, "users", p.user_list);
    addList(out, "groups", p.group_list);
    addList(out, "hosts", p.host_list);
    addList(out, "bps", p.bp_list);
    addNumber(out, "begin", p.begin_time, 0);
    addNumber(out, "end", p.end_time, 0);
    return out;
}

class RecordingCentralManagerTest : public QueryClusterTest {
protected:
    void SetUp() override {
        QueryClusterTest::SetUp();
        if (HasFatalFailure()) return;
        configure(dir_, "127.0.0.1");
        cm = std::make_unique<ScriptedPeer>();
        ASSERT_TRUE(cm->start(port_)) << cm->error();
    }
    void TearDown() override {
        if (cm) cm->stop();
        cm.reset();
        QueryClusterTest::TearDown();
    }

    // The built command `name` run with `args` against the scripted central manager.
    CommandResult run(const std::string& name, const std::vector<std::string>& args) {
        return CommandRun::run(CommandRun::program(name), args,
                               {dir_.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_->socket(), "TZ=UTC"});
    }

    // Runs the command with the integer `answer` scripted for `command`; the record of the one
    // request of that id it sent, written by recordText, with what the command wrote in `res`.
    // "(not sent)" when none arrived, "(sent <n> times)" for more than one. The request must
    // come signed as this user.
    template <class T>
    std::string request(const std::string& name, const std::vector<std::string>& args, int command, int answer,
                        CommandResult& res) {
        cm->clear();
        cm->answer(command, ScriptedPeer::Answer::integer(answer));
        res = run(name, args);
        const std::vector<ScriptedPeer::Request> got = cm->received(command);
        if (got.empty()) return "(not sent)";
        if (got.size() > 1) return "(sent " + std::to_string(got.size()) + " times)";
        EXPECT_EQ(got[0].user, me()) << ::testing::PrintToString(args);
        return decoded<T>(got[0]);
    }

    // The library's line for a refusal answered without messages, as `program` prints it.
    std::string refusedLine(const std::string& program, int code) const {
        return program + ": Gantr_negotiator on host 127.0.0.1 (port " + std::to_string(port_) +
               ") refused the request (code " + std::to_string(code) + ").\n";
    }

    // The request's body decoded into a record of type T, then described; "(unreadable)" when
    // the body is not one such record.
    template <class T>
    static std::string decoded(const ScriptedPeer::Request& r) {
        auto* p = new T;
        p->get_ref(nullptr);
        Element* e = p;
        std::unique_ptr<GnStream> body = r.bodyStream();
        std::string out = "(unreadable)";
        if (Element::route_decode(*body, e)) out = recordText(*p);
        p->rel_ref(nullptr);
        return out;
    }

    std::unique_ptr<ScriptedPeer> cm;
};

#endif
