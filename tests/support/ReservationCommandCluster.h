#ifndef GANTREL_TESTS_RESERVATIONCOMMANDCLUSTER_H
#define GANTREL_TESTS_RESERVATIONCOMMANDCLUSTER_H

// The one-machine cluster of the reservation commands' end-to-end runs (gnmkres, gnbind,
// gnchres, gnrmres): the central manager under the backfill scheduler, the machine open to
// reservations, the cluster's MAX_RESERVATIONS and RESERVATION_SETUP_TIME as the test sets them
// (no minimum advance time), and a user stanza and a group stanza of ten reservations each for
// the users that make them. ReservationCommands lays this over a cluster fixture built on
// OneMachineClusterTest: ReservationCommandClusterTest is the one over OneMachineClusterTest
// itself, run as the test's own user; a test that acts as other users lays it over
// JobControlClusterTest and gives that fixture's keywords and stanzas from here. TearDown finds
// no sanitizer report in the job-queue daemon's output either, which relays the make requests.

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/LogText.h"
#include "support/OneMachineCluster.h"

// "mm/dd/yyyy" and "HH:MM" of the time, or of now + seconds, in the local time the commands read.
inline std::pair<std::string, std::string> dateTimeAt(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    char date[32], clock[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    std::snprintf(clock, sizeof clock, "%02d:%02d", local.tm_hour, local.tm_min);
    return {date, clock};
}
inline std::pair<std::string, std::string> dateTimeIn(int seconds) { return dateTimeAt(time(nullptr) + seconds); }
// A daily crontab "0 H * * *" whose next start lies one to two hours from now in local time, past
// the central manager's least advance at whatever hour the test runs.
inline std::string dailyCrontabAhead() {
    const time_t later = time(nullptr) + 2 * 3600;
    tm local{};
    localtime_r(&later, &local);
    return "0 " + std::to_string(local.tm_hour) + " * * *";
}

// The name of a user's login group, of the test's own group when no user is named; "root" when
// the system has no name for it.
inline std::string groupOf(const std::string& user = std::string()) {
    gid_t gid = getegid();
    if (!user.empty()) {
        const passwd* pw = getpwnam(user.c_str());
        if (pw) gid = pw->pw_gid;
    }
    const group* g = getgrgid(gid);
    return g ? g->gr_name : "root";
}
inline std::string myGroup() { return groupOf(); }

// The identifiers of gnqres's standard listing, each with its owner and state word ("W", "A",
// ...): the lines below the header's dashes.
inline std::map<std::string, std::pair<std::string, std::string>> listedReservations(const std::string& out) {
    std::map<std::string, std::pair<std::string, std::string>> listed;
    std::istringstream lines(out);
    std::string line;
    bool body = false;
    while (std::getline(lines, line)) {
        if (!body) {
            body = line.rfind("------------------------ ", 0) == 0;
            continue;
        }
        std::istringstream fields(line);
        std::string id, owner, state;
        if (fields >> id >> owner >> state) listed[id] = {owner, state};
    }
    return listed;
}

template <class Cluster>
class ReservationCommands : public Cluster {
protected:
    ReservationCommands() {
        this->scheduler_type = "BACKFILL";
        this->cm_debug = "D_FULLDEBUG D_COMMAND D_RESERVATION";
        this->node_lines += "    reservation_permitted = TRUE\n";
    }

    void TearDown() override {
        Cluster::TearDown();
        EXPECT_EQ(this->schedd.output().find("Sanitizer"), std::string::npos) << this->schedd.output();
    }

    // The cluster's keywords of the reservations.
    std::string reservationKeywords() const {
        return "MAX_RESERVATIONS = " + std::to_string(max_reservations) +
               "\nRESERVATION_MIN_ADVANCE_TIME = 0\nRESERVATION_SETUP_TIME = " + setup_time + "\n";
    }
    // A user stanza of ten reservations for each user, the test's own first, and a group stanza
    // of as many for each one's login group.
    std::string reservationStanzas(const std::vector<std::string>& others = {}) const {
        std::vector<std::string> users = {Cluster::me()};
        users.insert(users.end(), others.begin(), others.end());
        std::string text;
        std::set<std::string> groups;
        for (const std::string& u : users) {
            text += u + ": type = user\n    max_reservations = 10\n";
            groups.insert(u == Cluster::me() ? myGroup() : groupOf(u));
        }
        for (const std::string& g : groups) text += g + ": type = group\n    max_reservations = 10\n";
        return text;
    }

    // The identifier of this host's job-queue daemon's reservation `number`.
    std::string id(int number) const { return ScheddChild::machineName() + "." + std::to_string(number) + ".r"; }

    // The arguments of gnmkres for a one-time reservation starting in `hours` hours, for 30
    // minutes, with the further arguments (the one machine takes one reservation at a time).
    static std::vector<std::string> makeArgs(const std::vector<std::string>& more, int hours) {
        const auto [date, clock] = dateTimeIn(hours * 3600);
        std::vector<std::string> args = {"-t", date, clock, "-d", "30"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // gnmkres run so as the test's user.
    CommandResult make(const std::vector<std::string>& more, int hours = 2) {
        return this->command("gnmkres", makeArgs(more, hours));
    }
    // A reservation of one node in `hours` hours made so under -q; the test stops when it is
    // refused.
    void makeOne(int hours) {
        const CommandResult r = make({"-q", "-n", "1"}, hours);
        ASSERT_EQ(r.status, 0) << r.out << r.err << this->cm.logText();
    }

    // The cluster's MAX_RESERVATIONS and RESERVATION_SETUP_TIME; a fixture may set them in its
    // constructor.
    int max_reservations = 5;
    std::string setup_time = "60";
};

// The fixture over the one-machine cluster, run as the test's own user.
class ReservationCommandClusterTest : public ReservationCommands<OneMachineClusterTest> {
protected:
    void SetUp() override { startCluster(reservationKeywords(), reservationStanzas()); }
};

#endif
