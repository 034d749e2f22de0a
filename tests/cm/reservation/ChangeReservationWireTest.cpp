// The change-reservation request end to end, on the cluster of support/ReservationCluster.h:
// reservations made over 123, changes sent as 124 by root (an administrator here) and by a
// plain local user who owns some of them, and the changed copies the job-queue daemon is sent
// (124 again, to the scripted peer).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/ChangeReservation.h"
#include "config/GnConfig.h"
#include "job/RecurringSchedule.h"
#include "job/Reservation.h"
#include "job/ReservationParms.h"
#include "support/LogText.h"
#include "support/MakeReservation.h"
#include "support/PlainUser.h"
#include "support/ReservationCluster.h"
#include "support/Waiting.h"
#include "trans/TransSettings.h"

namespace {

// An answer the child's exit status cannot carry.
constexpr int kNoAnswer = 1000;

class ChangeReservationWireTest : public ReservationClusterTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as a plain user";
        std::string why;
        if (!PlainUser::find(plain, why)) GTEST_SKIP() << why;
    }

    // The cluster with root as its administrator; uno and duo may own one reservation each, the
    // plain user five.
    void start(const std::string& globals = "") {
        startCluster("BACKFILL", "GANTR_ADMIN = root\n" + globals,
                     std::string(kAccounts) +
                         "uno: type = user\n    max_reservations = 1\n"
                     "duo: type = user\n    max_reservations = 1\n" +
                         plain.name + ": type = user\n    max_reservations = 5\n");
        // The plain user reaches the MUNGE daemon's socket, with which his requests are
        // signed, through its directories.
        const std::string munge = cm.mungeSocket();
        for (const std::string& d : {cm.dir().path(), munge.substr(0, munge.rfind('/'))})
            ASSERT_EQ(chmod(d.c_str(), 0711), 0) << d;
    }

    // A reservation of one node by `owner`, an hour ahead (or as `edit` sets it); its id.
    std::string makeOne(int number, const std::string& owner,
                        const std::function<void(GnMakeReservationParms*)>& edit = nullptr) {
        GnMakeReservationParms* p = request(number);
        p->owner = owner.c_str();
        if (edit) edit(p);
        const std::string id = reservationIdOf(*p);
        EXPECT_EQ(make(*p), 0) << id << cm.logText();
        p->rel_ref(nullptr);
        return id;
    }

    // A reservation of the named host by ann, from `start` for `duration` seconds; its id.
    std::string makeOnHost(int number, const std::string& host, int start, int duration) {
        return makeOne(number, "ann", [&](GnMakeReservationParms* p) {
            p->data_type = 6;
            p->number_of_nodes = 0;
            p->node_list.insert(string(host.c_str()));
            p->start_time = start;
            p->duration = duration;
        });
    }
    // The reserved nodes of the latest copy, once the daemon has `n` of it.
    std::vector<std::string> nodesOf(const std::string& id, size_t n) {
        Reservation* r = latest(id, n);
        if (!r) return {};
        std::vector<std::string> out = names(r->reserved_nodes);
        r->rel_ref(nullptr);
        return out;
    }

    static GnChangeReservationParms* changeOf(const std::string& id) {
        auto* p = new GnChangeReservationParms;
        p->get_ref(nullptr);
        p->reservation_id = id.c_str();
        return p;
    }
    static bool send(NegotiatorChild& c, GnChangeReservationParms& p, int& answer, std::string& error) {
        std::vector<uint32_t> reply;
        if (!c.request(
                NegotiatorChild::STREAM, 124, [&](GnStream& s) { return p.route(s) != 0; }, &reply, nullptr, &error))
            return false;
        if (reply.empty()) return false;
        answer = static_cast<int32_t>(reply[0]);
        return true;
    }
    // The answer to the change sent by root; the record is given back.
    int change(GnChangeReservationParms* p) {
        int answer = kNoAnswer;
        std::string error;
        EXPECT_TRUE(send(cm, *p, answer, error)) << error << cm.logText();
        p->rel_ref(nullptr);
        return answer;
    }
    // The same sent by the plain user.
    int changeAsPlain(GnChangeReservationParms* p) {
        const int status = plain.run([&] {
            TransSettings::current().munge_socket = cm.mungeSocket().c_str();
            int answer = kNoAnswer;
            std::string error;
            if (!send(cm, *p, answer, error) || answer > 0 || answer < -125) {
                std::fprintf(stderr, "change as %s: %s, answer %d\n", plain.name.c_str(), error.c_str(), answer);
                return 126;
            }
            return -answer;
        });
        p->rel_ref(nullptr);
        EXPECT_GE(status, 0);
        EXPECT_LT(status, 126) << cm.logText();
        return status >= 0 && status < 126 ? -status : kNoAnswer;
    }

    // The latest copy of the reservation the daemon was sent, and the number sent of it.
    size_t copies(const std::string& id) {
        size_t n = 0;
        for (const std::string& got : sentReservations()) n += got == id;
        return n;
    }
    // The latest copy, once the daemon has `n` of it.
    Reservation* latest(const std::string& id, size_t n) {
        EXPECT_TRUE(waitUntil([&] { return copies(id) >= n; }, kWaitMs)) << cm.logText();
        std::vector<Reservation*> all;
        sentReservations(&all);
        Reservation* out = nullptr;
        for (Reservation* r : all) {
            if (r->id.str() == id) {
                if (out) out->rel_ref(nullptr);
                out = r;
            } else {
                r->rel_ref(nullptr);
            }
        }
        return out;
    }
    // A copy's text form without the stamp of the last change.
    static std::string unstamped(Reservation* r) {
        string text;
        r->to_string(text);
        std::string out;
        for (const std::string& line : lines(text.str()))
            if (!has(line, "modified_by") && !has(line, "modification_time") && !has(line, "update_count"))
                out += line + "\n";
        return out;
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return out;
    }

    PlainUser plain;
};

TEST_F(ChangeReservationWireTest, AnotherSchedulerIsRefusedBeforeTheBodyIsRead) {
    startCluster("GANTREL_DEFAULT");
    GnChangeReservationParms* p = changeOf(me + ".1.r");
    p->shared_mode = 1;
    EXPECT_EQ(change(p), RESERVATION_SCHEDULER_NOT_SUPPORTED);
    const std::string log = cm.logText();
    EXPECT_TRUE(has(log, "RES: ChangeReservationCmd: RESERVATION_SCHEDULER_NOT_SUPPORTED")) << log;
    EXPECT_FALSE(has(log, "Received request to change reservation")) << log;
}

// The owner turns SHARED on: the mode bit, the stamp and one more update, and the daemon gets
// the changed copy.
TEST_F(ChangeReservationWireTest, TheOwnerTurnsSharedOnAndTheDaemonGetsTheCopy) {
    start();
    const std::string id = makeOne(1, plain.name);
    Reservation* before = latest(id, 1);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->mode & Reservation::RESERVATION_SHARED, 0);
    const size_t mark = cm.logText().size();
    GnChangeReservationParms* p = changeOf(id);
    p->shared_mode = 1;
    EXPECT_EQ(changeAsPlain(p), 0);
    const std::string log = cm.logText().substr(mark);
    EXPECT_TRUE(has(log, "RES:ChangeReservationInboundTransaction::checkRequest: Turn on shared mode of reservation " +
                             id + ".\n"))
        << log;
    Reservation* after = latest(id, 2);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->mode, before->mode | Reservation::RESERVATION_SHARED);
    EXPECT_EQ(after->modified_by.str(), plain.name);
    EXPECT_GT(after->modification_time, 0);
    EXPECT_EQ(after->update_count, before->update_count + 1);
    EXPECT_EQ(after->reserved_nodes.size(), before->reserved_nodes.size());
    EXPECT_EQ(after->start_time, before->start_time);
    before->rel_ref(nullptr);
    after->rel_ref(nullptr);
}

// Owner, group, the user and group lists and the binding method; each step's copy is checked.
TEST_F(ChangeReservationWireTest, OwnersGroupsListsAndTheBindingMethodChange) {
    start();
    const std::string id = makeOne(1, "uno");
    const std::string mine = makeOne(2, plain.name);
    size_t sent = 1;
    auto step = [&](const char* what, const std::function<void(GnChangeReservationParms*)>& edit, bool asAdmin,
                    int expected) -> Reservation* {
        SCOPED_TRACE(what);
        GnChangeReservationParms* p = changeOf(id);
        edit(p);
        const size_t mark = cm.logText().size();
        EXPECT_EQ(asAdmin ? change(p) : changeAsPlain(p), expected) << cm.logText().substr(mark);
        return expected == 0 ? latest(id, ++sent) : nullptr;
    };

    // The administrator moves the reservation from uno to duo: uno may own one again, duo none.
    Reservation* r = step("owner", [](GnChangeReservationParms* p) {
        p->owner_change = 1;
        p->new_owner = "duo";
    }, true, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->owner.str(), "duo");
    r->rel_ref(nullptr);
    makeOne(3, "uno");
    GnMakeReservationParms* full = request(4);
    full->owner = "duo";
    EXPECT_EQ(make(*full), RESERVATION_USER_LIMIT_EXCEEDED);
    full->rel_ref(nullptr);

    // "+" and "-" of the user and group lists.
    r = step("add users", [](GnChangeReservationParms* p) {
        p->user_list_change = Reservation::RESERVATION_ADD_USERS;
        p->user_list.insert(string("ann"));
        p->user_list.insert(string("bob"));
    }, true, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(names(r->users), (std::vector<std::string>{"ann", "bob"}));
    r->rel_ref(nullptr);
    r = step("remove a user and add a group", [](GnChangeReservationParms* p) {
        p->user_list_change = Reservation::RESERVATION_DEL_USERS;
        p->user_list.insert(string("ann"));
        p->group_list_change = Reservation::RESERVATION_ADD_GROUPS;
        p->group_list.insert(string("lgrp"));
    }, true, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(names(r->users), std::vector<std::string>{"bob"});
    EXPECT_EQ(names(r->groups), std::vector<std::string>{"lgrp"});
    r->rel_ref(nullptr);

    // Firm to soft, then soft again: the second changes nothing.
    r = step("soft", [](GnChangeReservationParms* p) { p->binding_method = 8; }, true, 0);
    ASSERT_NE(r, nullptr);
    const int soft = r->mode;
    EXPECT_EQ(soft & Reservation::RESERVATION_FIRM_BINDING, 0);
    EXPECT_EQ(soft & Reservation::RESERVATION_SOFT_BINDING, Reservation::RESERVATION_SOFT_BINDING);
    r->rel_ref(nullptr);
    r = step("soft again", [](GnChangeReservationParms* p) { p->binding_method = 8; }, true, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mode, soft);
    r->rel_ref(nullptr);

    // The owner of his own reservation: not its owner, but its group.
    GnChangeReservationParms* p = changeOf(mine);
    p->owner_change = 1;
    p->new_owner = "ann";
    EXPECT_EQ(changeAsPlain(p), RESERVATION_NO_PERMISSION);
    p = changeOf(mine);
    p->group_change = 1;
    p->new_group = "lgrp";
    EXPECT_EQ(changeAsPlain(p), 0);
    r = latest(mine, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->group.str(), "lgrp");
    EXPECT_EQ(r->owner.str(), plain.name);
    r->rel_ref(nullptr);
    // Another user's reservation is not his to change.
    p = changeOf(id);
    p->shared_mode = 1;
    EXPECT_EQ(changeAsPlain(p), RESERVATION_NO_PERMISSION);

    // The present owner again: dropped, nothing counted, still 0.
    const size_t mark = cm.logText().size();
    r = step("same owner", [](GnChangeReservationParms* q) {
        q->owner_change = 1;
        q->new_owner = "duo";
    }, true, 0);
    ASSERT_NE(r, nullptr);
    r->rel_ref(nullptr);
    const std::string log = cm.logText().substr(mark);
    EXPECT_TRUE(has(log, "new owner is the same as the original owner. Owner will not be changed.\n")) << log;
    EXPECT_TRUE(has(log, "RES: ChangeReservationInboundTransaction::checkRequest: number_of_requested_changes == 0\n"))
        << log;
    EXPECT_FALSE(has(log, "has been changed from")) << log;
}

// A mode change of a recurring reservation's waiting occurrence alone: the occurrence changes,
// the recurring reservation is stamped and sent.
TEST_F(ChangeReservationWireTest, AChangeOfTheFirstOccurrenceOnlyAppliesToIt) {
    start();
    const std::string id = makeOne(1, "ann", [](GnMakeReservationParms* p) {
        RecurringSchedule s("0 3 * * *", time(nullptr) + 3600);
        p->setSchedule(&s);
        p->expiration = 0;
    });
    Reservation* before = latest(id, 1);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(before->first_occurrence, nullptr);
    EXPECT_EQ(before->first_occurrence->state, Reservation::WAITING);
    GnChangeReservationParms* p = changeOf(id);
    p->first_occurrence_only = 1;
    p->remove_on_idle_mode = 1;
    EXPECT_EQ(change(p), 0);
    Reservation* after = latest(id, 2);
    ASSERT_NE(after, nullptr);
    ASSERT_NE(after->first_occurrence, nullptr);
    EXPECT_EQ(after->first_occurrence->mode & Reservation::RESERVATION_REMOVE_ON_IDLE,
              Reservation::RESERVATION_REMOVE_ON_IDLE);
    EXPECT_EQ(after->mode, before->mode);
    EXPECT_EQ(after->update_count, before->update_count + 1);
    EXPECT_EQ(after->modified_by.str(), "root");
    before->rel_ref(nullptr);
    after->rel_ref(nullptr);
}

// Each refusal answers its code; the reservations stay as they were (their text forms, stamp
// aside, equal before and after) and the daemon is sent nothing.
TEST_F(ChangeReservationWireTest, RefusalsAnswerTheirCodesAndChangeNothing) {
    start();
    const std::string once = makeOne(1, "ann", [](GnMakeReservationParms* p) { p->number_of_nodes = 2; });
    auto recurringEdit = [](const char* crontab, int duration) {
        return [crontab, duration](GnMakeReservationParms* p) {
            RecurringSchedule s(crontab, time(nullptr) + 3600);
            p->setSchedule(&s);
            p->expiration = 0;
            p->duration = duration;
        };
    };
    const std::string every = makeOne(2, "ann", recurringEdit("*/30 * * * *", 600));
    // The daily and the uneven schedules start two to three hours ahead or later, clear of the
    // one-time reservation's window (an hour ahead) and its setup whatever the time of day. At a
    // fixed hour the daily occurrence would fall in that window once a day, where the one-time
    // reservation's two nodes and the half-hourly one's node leave none of the three.
    const int h = static_cast<int>((time(nullptr) / 3600 + 3) % 24);
    const std::string daily = "0 " + std::to_string((h + 2) % 24) + " * * *";
    const std::string limited = makeOne(3, "lim", [&](GnMakeReservationParms* p) {
        p->group = "lgrp";
        recurringEdit(daily.c_str(), 600)(p);
    });
    // Every eight hours twice, then every four: the first two gaps hold five hours, the third
    // does not.
    const std::string crontab = "0 " + std::to_string(h) + "," + std::to_string((h + 8) % 24) + "," +
                                std::to_string((h + 16) % 24) + "," + std::to_string((h + 20) % 24) + " * * *";
    const std::string uneven = makeOne(4, "bob", recurringEdit(crontab.c_str(), 3600));
    const std::vector<std::string> ids = {once, every, limited, uneven};

    Reservation* held = latest(once, 1);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->reserved_nodes.size(), 2);
    const std::vector<std::string> reserved = names(held->reserved_nodes);
    held->rel_ref(nullptr);
    std::string unreserved;
    for (const char* n : {"node0001", "node0002", "node0003"})
        if (reserved[0] != n && reserved[1] != n) unreserved = n;

    std::vector<std::string> before;
    for (const std::string& id : ids) {
        Reservation* r = latest(id, 1);
        ASSERT_NE(r, nullptr) << id;
        before.push_back(unstamped(r));
        r->rel_ref(nullptr);
    }
    const int now = static_cast<int>(time(nullptr));
    struct Case {
        const char* name;
        std::string id;
        int expected;
        std::function<void(GnChangeReservationParms*)> edit;
        const char* message;  // a text of the refusal's line, or null
    };
    const std::vector<Case> cases = {
        {"unknown id", me + ".99.r", RESERVATION_NOT_EXIST, [](GnChangeReservationParms* p) { p->shared_mode = 1; },
         "doesn't exist."},
        {"recurring start moved", every, RESERVATION_REQUEST_DATA_NOT_VALID,
         [](GnChangeReservationParms* p) {
             p->start_time_change = 1;
             p->start_time = 1800;
         },
         "Can not use +/-1800 to change Recurring reservation start time."},
        {"schedule of the first occurrence", every, RESERVATION_REQUEST_DATA_NOT_VALID,
         [](GnChangeReservationParms* p) {
             p->first_occurrence_only = 1;
             RecurringSchedule s("15 * * * *", time(nullptr) + 3600);
             p->setSchedule(&s);
         },
         "Can NOT use crontab format"},
        {"every reserved host removed", once, RESERVATION_REQUEST_DATA_NOT_VALID,
         [&](GnChangeReservationParms* p) {
             p->node_change = 8;
             for (const std::string& n : reserved) p->node_list.insert(string(n.c_str()));
         },
         "number of nodes to be deleted is not less than the total number of reserved nodes(2)"},
        {"a host not reserved removed", once, RESERVATION_REQUEST_DATA_NOT_VALID,
         [&](GnChangeReservationParms* p) {
             p->node_change = 8;
             p->node_list.insert(string(unreserved.c_str()));
         },
         "must be a reserved node of reservation"},
        {"every reserved node removed by count", once, RESERVATION_REQUEST_DATA_NOT_VALID,
         [](GnChangeReservationParms* p) {
             p->node_change = 5;
             p->number_of_nodes = -2;
         },
         "RESERVATION_ADD_NUM_NODE: number_of_nodes = 0, number changed = -2"},
        {"new owner at its limit", once, RESERVATION_USER_LIMIT_EXCEEDED,
         [](GnChangeReservationParms* p) {
             p->owner_change = 1;
             p->new_owner = "bo";
         },
         "RESERVATION_USER_LIMIT_EXCEEDED: UserRec bo, max_reservations = 0"},
        {"new group at its limit", once, RESERVATION_GROUP_LIMIT_EXCEEDED,
         [](GnChangeReservationParms* p) {
             p->group_change = 1;
             p->new_group = "g0";
         },
         "RESERVATION_GROUP_LIMIT_EXCEEDED: GroupRec g0, max_reservations = 0"},
        {"a pair without a reservation limit", once, RESERVATION_NO_PERMISSION,
         [](GnChangeReservationParms* p) {
             p->owner_change = 1;
             p->new_owner = "zed";
             p->group_change = 1;
             p->new_group = "zgrp";
         },
         "The new user/group combination can not own a reservation"},
        {"duration above the owner's limit", once, RESERVATION_TOO_LONG,
         [](GnChangeReservationParms* p) {
             p->duration_change = 2;
             p->duration = 8000;
         },
         "(8000 seconds) exceeds the max_reservation_duration (7200 seconds) allowed for user ann"},
        {"expiration beyond the limit", every, RESERVATION_EXPIRE_TOO_LONG,
         [&](GnChangeReservationParms* p) { p->expiration = now + 3 * 86400; },
         "The requested expiration exceeds the max_reservation_expiration (1 days) allowed"},
        {"expiration beyond the group's limit, the owner setting none", limited, RESERVATION_EXPIRE_TOO_LONG,
         [&](GnChangeReservationParms* p) { p->expiration = now + 3 * 86400; }, "(1 days) allowed"},
        {"duration reaching the next occurrence", every, RESERVATION_OCCURRENCE_OVERLAP,
         [](GnChangeReservationParms* p) {
             p->duration_change = 2;
             p->duration = 1800;
         },
         "overlap with itself."},
        {"duration reaching a later occurrence", uneven, RESERVATION_OCCURRENCE_OVERLAP,
         [](GnChangeReservationParms* p) {
             p->duration_change = 2;
             p->duration = 5 * 3600;
         },
         "overlap with itself."},
        {"more nodes for a whole recurring reservation than there are", every, RESERVATION_NO_RESOURCES,
         [](GnChangeReservationParms* p) {
             p->node_change = 4;
             p->number_of_nodes = 4;
         },
         "Select 4 new reserved nodes for reservation"},
        {"negative expiration", every, RESERVATION_REQUEST_DATA_NOT_VALID,
         [](GnChangeReservationParms* p) { p->expiration = -5; }, "expiration = -5"},
        {"empty user list", once, RESERVATION_REQUEST_DATA_NOT_VALID,
         [](GnChangeReservationParms* p) { p->user_list_change = Reservation::RESERVATION_ADD_USERS; },
         "user_list.size() = 0"},
        {"a torus count without a torus", once, RESERVATION_NO_RESOURCES,
         [](GnChangeReservationParms* p) {
             p->node_change = 21;
             p->number_of_mh_cnodes = 32;
         },
         "Meshara is absent"},
        {"a torus count for a whole recurring reservation without a torus", every, RESERVATION_NO_RESOURCES,
         [](GnChangeReservationParms* p) {
             p->node_change = 21;
             p->number_of_mh_cnodes = 32;
         },
         "Meshara is absent"},
    };
    const size_t sent = schedd.received(124).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t mark = cm.logText().size();
        GnChangeReservationParms* p = changeOf(c.id);
        c.edit(p);
        EXPECT_EQ(change(p), c.expected);
        const std::string log = cm.logText().substr(mark);
        if (c.message) {
            EXPECT_TRUE(has(log, c.message)) << log;
        }
        EXPECT_TRUE(has(log, "Failed to change reservation " + c.id + ": reason code = " +
                                 std::to_string(c.expected)))
            << log;
    }
    // A body that does not decode.
    ASSERT_EQ(sendCutBody(124), RESERVATION_REQUEST_NOT_RECEIVED);
    EXPECT_EQ(schedd.received(124).size(), sent);

    // Unchanged: a change that changes nothing sends each copy again, equal but for the stamp.
    for (size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(ids[i]);
        GnChangeReservationParms* p = changeOf(ids[i]);
        p->owner_change = 1;
        p->new_owner = i == 2 ? "lim" : i == 3 ? "bob" : "ann";
        EXPECT_EQ(change(p), 0);
        Reservation* r = latest(ids[i], 2);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(unstamped(r), before[i]);
        r->rel_ref(nullptr);
    }
}

// The state rules: an active reservation keeps its start; a plain owner may not add hosts to
// it, an administrator may; a complete one is not changed at all.
TEST_F(ChangeReservationWireTest, TheStateDecidesWhatMayChange) {
    start("RESERVATION_SETUP_TIME = 0\nNEGOTIATOR_REMOVE_COMPLETED = 3600\n");
    const std::string active = makeOne(1, plain.name, [](GnMakeReservationParms* p) {
        p->start_time = static_cast<int>(time(nullptr)) + 4;
        p->duration = 1800;
    });
    const std::string done = makeOne(2, plain.name, [](GnMakeReservationParms* p) {
        p->start_time = static_cast<int>(time(nullptr)) + 4;
        p->duration = 2;
    });
    ASSERT_TRUE(cm.waitForLog("the state of Reservation " + active + " has been changed to ACTIVE\n", 0, kWaitMs))
        << cm.logText();
    ASSERT_TRUE(cm.waitForLog("the state of Reservation " + done + " has been changed to COMPLETE\n", 0, kWaitMs))
        << cm.logText();
    Reservation* r = latest(active, 2);
    ASSERT_NE(r, nullptr);
    std::string free;
    for (const char* n : {"node0001", "node0002", "node0003"})
        if (r->reserved_nodes[0] != n) free = n;
    r->rel_ref(nullptr);
    const size_t sent = schedd.received(124).size();

    struct Case {
        const char* name;
        std::string id;
        bool admin;
        int expected;
        std::function<void(GnChangeReservationParms*)> edit;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"start of an active one", active, true, RESERVATION_STATE_NOT_CHANGEABLE,
         [](GnChangeReservationParms* p) {
             p->start_time_change = 1;
             p->start_time = 600;
         },
         "is in the ACTIVE state. Can't change start_time."},
        {"a count of an active one", active, true, RESERVATION_STATE_NOT_CHANGEABLE,
         [](GnChangeReservationParms* p) {
             p->node_change = 4;
             p->number_of_nodes = 2;
         },
         "Can't change reserved nodes except to add/delete specified nodes"},
        {"hosts added by the owner", active, false, RESERVATION_TOO_CLOSE,
         [&](GnChangeReservationParms* p) {
             p->node_change = 7;
             p->node_list.insert(string(free.c_str()));
         },
         "RESERVATION_TOO_CLOSE: RESERVATION_MIN_ADVANCE_TIME = 0"},
        {"a complete one", done, true, RESERVATION_STATE_NOT_CHANGEABLE,
         [](GnChangeReservationParms* p) { p->shared_mode = 1; },
         "is in the COMPLETE state. Reservation can't be changed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t mark = cm.logText().size();
        GnChangeReservationParms* p = changeOf(c.id);
        c.edit(p);
        EXPECT_EQ(c.admin ? change(p) : changeAsPlain(p), c.expected);
        const std::string log = cm.logText().substr(mark);
        EXPECT_TRUE(has(log, c.message)) << log;
    }
    EXPECT_EQ(schedd.received(124).size(), sent);
    // An administrator adds a free host to it.
    r = latest(active, 2);
    ASSERT_NE(r, nullptr);
    const std::string held = r->reserved_nodes[0].str();
    r->rel_ref(nullptr);
    const size_t mark = cm.logText().size();
    GnChangeReservationParms* p = changeOf(active);
    p->node_change = 7;
    p->node_list.insert(string(free.c_str()));
    EXPECT_EQ(change(p), 0) << cm.logText().substr(mark);
    EXPECT_TRUE(has(cm.logText().substr(mark), "1 to be added; 0 to be deleted; 2 to be selected.")) << cm.logText();
    r = latest(active, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(names(r->reserved_nodes), (std::vector<std::string>{held, free}));
    r->rel_ref(nullptr);
    // The mode of an active one may change. Last: once it is to go when idle, the next pass
    // cancels it, since no step is bound to it.
    p = changeOf(active);
    p->remove_on_idle_mode = 1;
    EXPECT_EQ(changeAsPlain(p), 0);
    r = latest(active, 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mode & Reservation::RESERVATION_REMOVE_ON_IDLE, Reservation::RESERVATION_REMOVE_ON_IDLE);
    r->rel_ref(nullptr);
}

// A request naming a step that is not there yet waits for it, one lookup a second, while the
// daemon answers others; the step sent 3.5 seconds later is found at the fourth lookup.
TEST_F(ChangeReservationWireTest, ARequestWaitsForItsStepWhileOthersAreServed) {
    start();
    const std::string id = makeOne(1, "ann");
    const std::string job = me + ".8";
    std::atomic<int> answer{kNoAnswer};
    const size_t mark = cm.logText().size();
    std::thread waiting([&] {
        GnChangeReservationParms* p = changeOf(id);
        p->node_change = 9;
        p->job_step = (job + ".0").c_str();
        int got = kNoAnswer;
        std::string error;
        if (send(cm, *p, got, error)) answer = got;
        p->rel_ref(nullptr);
    });
    ASSERT_TRUE(cm.waitForLog("RES: Got ChangeReservationCmd from API\n", mark, kWaitMs)) << cm.logText();
    const auto since = std::chrono::steady_clock::now();
    // Another request is answered during the wait.
    std::vector<uint32_t> reply;
    std::string error;
    EXPECT_TRUE(cm.request(NegotiatorChild::STREAM, 18, nullptr, &reply, nullptr, &error)) << error;
    EXPECT_FALSE(reply.empty());
    EXPECT_EQ(answer.load(), kNoAnswer);
    std::this_thread::sleep_until(since + std::chrono::milliseconds(3500));
    sendJob(job, 1, [](int, Step*) {});
    waiting.join();
    const std::string log = cm.logText().substr(mark);
    EXPECT_TRUE(has(log, "Step " + job + ".0 is found at count 4.\n")) << log;
    // Found, placed and bound: the reservation holds where the step would run, and the
    // daemon is told of the binding.
    EXPECT_EQ(answer.load(), 0) << log;
    EXPECT_TRUE(has(log, "Use step " + job + ".0 to select new reserved nodes for reservation " + id +
                             ": return code = 0"))
        << log;
    EXPECT_TRUE(has(log, "RES: ChangeReservationCmd: Bind step " + job + ".0 only to reservation " + id + "\n"))
        << log;
    EXPECT_TRUE(waitUntil([&] { return schedd.received(126).size() == 1; }, kWaitMs)) << cm.logText();
    Reservation* r = latest(id, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->reserved_nodes.size(), 1);
    r->rel_ref(nullptr);
}

// A change by a step whose job's steps ask for the reservation ("MAKERES"): the reservation
// holds where the step would run, each step that asks is bound with its own 126, one that does
// not is named in the log and left.
TEST_F(ChangeReservationWireTest, AChangeByAMakeresStepBindsTheJobsStepsThatAskForIt) {
    start();
    const std::string id = makeOne(1, "ann", [](GnMakeReservationParms* p) { p->number_of_nodes = 2; });
    const std::string job = me + ".8";
    sendJob(job, 3, [](int i, Step* s) {
        if (i != 1) s->requested_reservation_id = "MAKERES";
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(cm.waitForQueued(job + ".2", kWaitMs)) << cm.logText();
    const size_t mark = cm.logText().size();
    GnChangeReservationParms* p = changeOf(id);
    p->node_change = 9;
    p->job_step = (job + ".0").c_str();
    EXPECT_EQ(change(p), 0) << cm.logText().substr(mark);
    const std::string log = cm.logText().substr(mark);
    const std::string bound = "RES: ChangeReservationCmd: Bind step ";
    EXPECT_TRUE(has(log, bound + job + ".0 to reservation " + id + "\n")) << log;
    EXPECT_TRUE(has(log, bound + job + ".2 to reservation " + id + "\n")) << log;
    EXPECT_TRUE(has(log, "RES: ChangeReservationCmd: Not binding step " + job + ".1 to reservation " + id +
                             "; requested_reservation_id is not MAKERES\n"))
        << log;
    EXPECT_FALSE(has(log, bound + job + ".1 ")) << log;
    EXPECT_TRUE(waitUntil([&] { return schedd.received(126).size() == 2; }, kWaitMs)) << cm.logText();
    // One step of one task: the reservation holds the one machine it would run on.
    EXPECT_EQ(nodesOf(id, 2).size(), 1u);
}

// New times of a waiting reservation: a longer window its machine keeps, one that meets another
// reservation's hold of that machine (refused, nothing changed), and a new start, whose setup
// timer then fires at the new setup begin.
TEST_F(ChangeReservationWireTest, NewTimesOfAWaitingReservation) {
    start();
    const int begin = static_cast<int>(time(nullptr)) + 3600;
    const std::string id = makeOne(1, "ann", [&](GnMakeReservationParms* p) { p->start_time = begin; });
    const std::vector<std::string> held = nodesOf(id, 1);
    ASSERT_EQ(held.size(), 1u);
    // The same machine from 1200 seconds after the start (its setup from 900).
    makeOnHost(2, held[0], begin + 1200, 600);

    size_t mark = cm.logText().size();
    GnChangeReservationParms* p = changeOf(id);
    p->duration_change = 2;
    p->duration = 800;
    EXPECT_EQ(change(p), 0) << cm.logText().substr(mark);
    EXPECT_TRUE(has(cm.logText().substr(mark), "Okay to change time period of reservation " + id)) << cm.logText();
    Reservation* r = latest(id, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->duration, 800);
    EXPECT_EQ(names(r->reserved_nodes), held);
    const std::string before = unstamped(r);
    r->rel_ref(nullptr);

    const size_t sent = schedd.received(124).size();
    mark = cm.logText().size();
    p = changeOf(id);
    p->duration_change = 3;
    p->duration = 1000;
    EXPECT_EQ(change(p), RESERVATION_NO_RESOURCES);
    EXPECT_TRUE(has(cm.logText().substr(mark), "Unable to change time period of reservation " + id)) << cm.logText();
    // Unchanged: the next change that changes nothing sends an equal copy.
    EXPECT_EQ(schedd.received(124).size(), sent);
    p = changeOf(id);
    p->owner_change = 1;
    p->new_owner = "ann";
    EXPECT_EQ(change(p), 0);
    r = latest(id, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(unstamped(r), before);
    r->rel_ref(nullptr);

    // The start comes forward to 330 seconds from now: the setup begins 30 seconds from now,
    // not 55 minutes later as it was keyed before.
    const int moved = static_cast<int>(time(nullptr)) + 330;
    p = changeOf(id);
    p->start_time_change = 0;
    p->start_time = moved;
    EXPECT_EQ(change(p), 0) << cm.logText();
    r = latest(id, 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->start_time, moved);
    EXPECT_EQ(names(r->reserved_nodes).size(), 1u);
    r->rel_ref(nullptr);
    EXPECT_TRUE(cm.waitForLog("the state of Reservation " + id + " has been changed to SETUP.\n", 0, kWaitMs))
        << cm.logText();
}

// The reserved nodes of a waiting reservation changed by count, by name and by host list, one
// change after another; each copy the daemon gets shows the nodes it then holds.
TEST_F(ChangeReservationWireTest, NewNodesByCountAndByName) {
    start();
    const std::string id = makeOne(1, "ann");
    std::vector<std::string> nodes = nodesOf(id, 1);
    ASSERT_EQ(nodes.size(), 1u);
    size_t sent = 1;
    auto step = [&](const char* what, const std::function<void(GnChangeReservationParms*)>& edit, int expected) {
        SCOPED_TRACE(what);
        GnChangeReservationParms* p = changeOf(id);
        edit(p);
        const size_t mark = cm.logText().size();
        EXPECT_EQ(change(p), expected) << cm.logText().substr(mark);
        if (expected == 0) nodes = nodesOf(id, ++sent);
        return cm.logText().substr(mark);
    };
    auto distinct = [](const std::vector<std::string>& v) {
        for (size_t i = 0; i < v.size(); i++)
            for (size_t j = i + 1; j < v.size(); j++)
                if (v[i] == v[j]) return false;
        return true;
    };

    const std::string first = nodes[0];
    step("two more by count", [](GnChangeReservationParms* p) {
        p->node_change = 5;
        p->number_of_nodes = 2;
    }, 0);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0], first);
    EXPECT_TRUE(distinct(nodes));

    // No bound step runs on any: the last two go.
    const std::vector<std::string> three = nodes;
    std::string log = step("two fewer by count", [](GnChangeReservationParms* p) {
        p->node_change = 5;
        p->number_of_nodes = -2;
    }, 0);
    EXPECT_EQ(nodes, std::vector<std::string>{three[0]});
    EXPECT_TRUE(has(log, "Ok to delete 2 reserved nodes from reservation " + id)) << log;

    step("a named host added", [&](GnChangeReservationParms* p) {
        p->node_change = 7;
        p->node_list.insert(string(three[2].c_str()));
    }, 0);
    EXPECT_EQ(nodes, (std::vector<std::string>{three[0], three[2]}));
    step("a named host removed", [&](GnChangeReservationParms* p) {
        p->node_change = 8;
        p->node_list.insert(string(three[0].c_str()));
    }, 0);
    EXPECT_EQ(nodes, std::vector<std::string>{three[2]});

    // Another reservation takes one machine in the same window: "free" gives the other two.
    const std::string other = makeOne(2, "ann");
    const std::vector<std::string> taken = nodesOf(other, 1);
    ASSERT_EQ(taken.size(), 1u);
    step("every free host", [](GnChangeReservationParms* p) {
        p->node_change = 6;
        p->node_list.insert(string("free"));
    }, 0);
    EXPECT_EQ(nodes.size(), 2u);
    EXPECT_TRUE(distinct(nodes));
    for (const std::string& n : nodes) EXPECT_NE(n, taken[0]);

    // Three by count cannot be had beside the other reservation; one can.
    log = step("three by count", [](GnChangeReservationParms* p) {
        p->node_change = 4;
        p->number_of_nodes = 3;
    }, RESERVATION_NO_RESOURCES);
    EXPECT_EQ(schedd.received(124).size(), sent + 1);  // the other reservation's copy only
    step("one by count", [](GnChangeReservationParms* p) {
        p->node_change = 4;
        p->number_of_nodes = 1;
    }, 0);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_NE(nodes[0], taken[0]);
    // A host list naming the other reservation's machine is refused.
    step("a held host by name", [&](GnChangeReservationParms* p) {
        p->node_change = 6;
        p->node_list.insert(string(taken[0].c_str()));
    }, RESERVATION_NO_RESOURCES);
    step("an unknown host by name", [](GnChangeReservationParms* p) {
        p->node_change = 6;
        p->node_list.insert(string("nosuchnode"));
    }, RESERVATION_HOST_NOT_FOUND);
}

// An active reservation: a longer window that meets another reservation's hold is refused and
// its machine is held again (a new reservation of every machine over its window is refused);
// a longer window that is free moves its end, and the end timer completes it then.
TEST_F(ChangeReservationWireTest, NewTimesOfAnActiveReservation) {
    start("RESERVATION_SETUP_TIME = 0\nNEGOTIATOR_REMOVE_COMPLETED = 3600\n");
    const int begin = static_cast<int>(time(nullptr)) + 4;
    const std::string id = makeOne(1, "ann", [&](GnMakeReservationParms* p) {
        p->start_time = begin;
        p->duration = 40;
    });
    const std::vector<std::string> held = nodesOf(id, 1);
    ASSERT_EQ(held.size(), 1u);
    makeOnHost(2, held[0], begin + 600, 600);
    ASSERT_TRUE(cm.waitForLog("the state of Reservation " + id + " has been changed to ACTIVE\n", 0, kWaitMs))
        << cm.logText();

    size_t mark = cm.logText().size();
    GnChangeReservationParms* p = changeOf(id);
    p->duration_change = 2;
    p->duration = 1800;
    EXPECT_EQ(change(p), RESERVATION_NO_RESOURCES);
    EXPECT_TRUE(has(cm.logText().substr(mark), "Unable to change time period of reservation " + id)) << cm.logText();
    GnMakeReservationParms* all = request(3, 3);
    all->start_time = static_cast<int>(time(nullptr)) + 5;
    all->duration = 10;
    EXPECT_EQ(make(*all), RESERVATION_NO_RESOURCES) << cm.logText();
    all->rel_ref(nullptr);

    p = changeOf(id);
    p->duration_change = 3;
    p->duration = 30;
    EXPECT_EQ(change(p), 0) << cm.logText();
    Reservation* r = latest(id, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->duration, 70);
    EXPECT_EQ(names(r->reserved_nodes), held);
    r->rel_ref(nullptr);
    ASSERT_TRUE(cm.waitForLog("the state of Reservation " + id + " has been changed to COMPLETE\n", 0, 3 * kWaitMs))
        << cm.logText();
    EXPECT_GE(time(nullptr), begin + 70 - 1);
}

// An active reservation of every machine, with a bound step running on one of them: that host
// cannot be removed by name (-19, nothing changed); the others can, one by one.
TEST_F(ChangeReservationWireTest, AHostRunningABoundStepStays) {
    start("RESERVATION_SETUP_TIME = 0\n");
    const std::string id = makeOne(1, "ann", [](GnMakeReservationParms* p) {
        p->number_of_nodes = 3;
        p->start_time = static_cast<int>(time(nullptr)) + 4;
        p->duration = 1800;
    });
    // Not held, asking for the reservation: bound as it comes, started once the reservation is.
    const std::string job = me + ".6", step = job + ".0";
    sendJob(job, 1, [&](int, Step* s) {
        s->flags &= ~Step::USER_HOLD;
        s->stepVars()->wall_clock_limit().hard(600);
        s->requested_reservation_id = id.c_str();
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(schedd.waitFor(3, 1, kWaitMs)) << cm.logText();
    // The machine of the start order.
    std::string busy;
    for (const ScriptedPeer::Request& q : schedd.received(3)) {
        std::unique_ptr<GnStream> in = q.bodyStream();
        string sid;
        if (!in->route(sid) || step != sid.c_str()) continue;
        in->setRouteFlag(0x32000003);
        Element* e = nullptr;
        if (!Element::route_decode(*in, e)) continue;
        if (auto* st = dynamic_cast<Step*>(e)) {
            st->refreshMachineList();
            Step::machine_list_t::cursor_t c = nullptr;
            if (GnMachine* m = st->getFirstMachine(c)) busy = m->name().str();
        }
        disposeUnlinked(e);
    }
    ASSERT_FALSE(busy.empty()) << cm.logText();
    const std::vector<std::string> nodes = nodesOf(id, 1);
    ASSERT_EQ(nodes.size(), 3u);
    const size_t sent = schedd.received(124).size();
    size_t mine = copies(id);

    size_t mark = cm.logText().size();
    GnChangeReservationParms* p = changeOf(id);
    p->node_change = 8;
    p->node_list.insert(string(busy.c_str()));
    EXPECT_EQ(change(p), RESERVATION_NO_PERMISSION);
    std::string log = cm.logText().substr(mark);
    EXPECT_TRUE(has(log, busy + " is running bound steps: return code = -19")) << log;
    EXPECT_EQ(schedd.received(124).size(), sent);

    std::vector<std::string> left = nodes;
    for (const std::string& n : nodes) {
        if (n == busy || left.size() == 1) continue;
        SCOPED_TRACE(n);
        p = changeOf(id);
        p->node_change = 8;
        p->node_list.insert(string(n.c_str()));
        EXPECT_EQ(change(p), 0) << cm.logText();
        left.erase(std::find(left.begin(), left.end(), n));
        EXPECT_EQ(nodesOf(id, ++mine), left);
    }
    EXPECT_EQ(left, std::vector<std::string>{busy});
}

// New machines for one occurrence of a recurring reservation: recorded among its alternates
// under the occurrence's start when it has alternates (a second change replaces that entry),
// none made when it has none.
TEST_F(ChangeReservationWireTest, NewMachinesOfOneOccurrence) {
    start();
    // Daily, one to two hours ahead whatever the hour now.
    const std::string crontab = "0 " + std::to_string((time(nullptr) / 3600 + 2) % 24) + " * * *";
    RecurringSchedule daily(crontab.c_str(), time(nullptr) + 3600);
    const time_t first = daily.timeAtIndex(daily.firstIndex());
    const time_t second = daily.nextOccurrence(first + 60), third = daily.nextOccurrence(second + 60);
    // node0001 is taken at the second occurrence, node0002 at the third: two machines every day
    // need alternates.
    makeOnHost(1, "node0001", static_cast<int>(second), 600);
    makeOnHost(2, "node0002", static_cast<int>(third), 600);
    auto recurring = [&](int number, int nodes, RecurringSchedule& schedule) {
        return makeOne(number, "bob", [&](GnMakeReservationParms* p) {
            p->number_of_nodes = nodes;
            p->setSchedule(&schedule);
            p->expiration = static_cast<int>(third + 3600);
        });
    };
    const std::string withAlternates = recurring(3, 2, daily);
    // Six hours later every day, clear of the others.
    const std::string later = "0 " + std::to_string((time(nullptr) / 3600 + 8) % 24) + " * * *";
    RecurringSchedule apart(later.c_str(), time(nullptr) + 3600);
    const std::string without = recurring(4, 1, apart);
    Reservation* r = latest(withAlternates, 1);
    ASSERT_NE(r, nullptr);
    ASSERT_GE(r->alternate_times.size(), 1);
    std::vector<std::pair<int, std::vector<std::string>>> before;
    for (int i = 0; i < r->alternate_times.size(); i++)
        before.emplace_back(r->alternate_times[i], names(r->alternate_hosts[i]));
    r->rel_ref(nullptr);
    r = latest(without, 1);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->alternate_times.size(), 0);
    r->rel_ref(nullptr);

    // The first occurrence by count, twice: one entry under its start, with its latest hosts.
    size_t sent = 1;
    for (int nodes : {1, 2}) {
        SCOPED_TRACE(nodes);
        GnChangeReservationParms* p = changeOf(withAlternates);
        p->first_occurrence_only = 1;
        p->node_change = 4;
        p->number_of_nodes = nodes;
        EXPECT_EQ(change(p), 0) << cm.logText();
        r = latest(withAlternates, ++sent);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->first_occurrence, nullptr);
        const std::vector<std::string> held = names(r->first_occurrence->reserved_nodes);
        EXPECT_EQ(held.size(), static_cast<size_t>(nodes));
        std::vector<std::pair<int, std::vector<std::string>>> after;
        ASSERT_EQ(r->alternate_hosts.size(), r->alternate_times.size());
        for (int i = 0; i < r->alternate_times.size(); i++)
            after.emplace_back(r->alternate_times[i], names(r->alternate_hosts[i]));
        std::vector<std::pair<int, std::vector<std::string>>> expected = before;
        expected.emplace_back(static_cast<int>(first), held);
        EXPECT_EQ(after, expected);
        r->rel_ref(nullptr);
    }

    GnChangeReservationParms* p = changeOf(without);
    p->first_occurrence_only = 1;
    p->node_change = 4;
    p->number_of_nodes = 2;
    EXPECT_EQ(change(p), 0) << cm.logText();
    r = latest(without, 2);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->first_occurrence, nullptr);
    EXPECT_EQ(r->first_occurrence->reserved_nodes.size(), 2);
    EXPECT_EQ(r->alternate_times.size(), 0);
    r->rel_ref(nullptr);
}

// A whole recurring reservation, daily: new times and machines for every occurrence from the
// first, alternates where an occurrence needs other machines, and its waiting occurrence made
// again whenever machines were selected.
TEST_F(ChangeReservationWireTest, AWholeRecurringReservationWithAlternates) {
    start();
    const std::string crontab = "0 " + std::to_string((time(nullptr) / 3600 + 2) % 24) + " * * *";
    RecurringSchedule daily(crontab.c_str(), time(nullptr) + 3600);
    const time_t first = daily.timeAtIndex(daily.firstIndex());
    const time_t second = daily.nextOccurrence(first + 60), third = daily.nextOccurrence(second + 60);
    const std::string id = makeOne(1, "bob", [&](GnMakeReservationParms* p) {
        p->setSchedule(&daily);
        p->expiration = static_cast<int>(third + 3600);
    });
    Reservation* r = latest(id, 1);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->first_occurrence, nullptr);
    const std::vector<std::string> held = names(r->reserved_nodes);
    const std::string occurrence = r->first_occurrence->id.str();
    r->rel_ref(nullptr);
    ASSERT_EQ(held.size(), 1u);
    size_t sent = 1;
    // The change's answer and its log; each change that passes gives one more copy.
    auto apply = [&](const std::function<void(GnChangeReservationParms*)>& edit, int expected) {
        GnChangeReservationParms* p = changeOf(id);
        edit(p);
        const size_t mark = cm.logText().size();
        EXPECT_EQ(change(p), expected) << cm.logText().substr(mark);
        if (expected == 0) sent++;
        return cm.logText().substr(mark);
    };
    auto alternates = [](Reservation* got) {
        std::vector<std::pair<int, std::vector<std::string>>> out;
        EXPECT_EQ(got->alternate_hosts.size(), got->alternate_times.size());
        for (int i = 0; i < got->alternate_times.size() && i < got->alternate_hosts.size(); i++)
            out.emplace_back(got->alternate_times[i], names(got->alternate_hosts[i]));
        return out;
    };
    const std::string remade = "RES: processRecurringReservation: Create a new occurrence " + occurrence + " .\n";

    // Free at every occurrence: the same machine throughout, no alternates; the waiting
    // occurrence is made again, under its number, with the new duration.
    std::string log = apply([](GnChangeReservationParms* p) {
        p->duration_change = 2;
        p->duration = 900;
    }, 0);
    EXPECT_TRUE(has(log, "Okay to change time period of reservation " + id)) << log;
    EXPECT_TRUE(has(log, remade)) << log;
    r = latest(id, sent);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->duration, 900);
    EXPECT_EQ(names(r->reserved_nodes), held);
    EXPECT_EQ(r->alternate_times.size(), 0);
    ASSERT_NE(r->first_occurrence, nullptr);
    EXPECT_EQ(r->first_occurrence->id.str(), occurrence);
    EXPECT_EQ(r->first_occurrence->duration, 900);
    r->rel_ref(nullptr);

    // Another reservation takes the machine at the third occurrence only, past its present end:
    // a longer duration reaches it, and the third occurrence alone runs elsewhere.
    makeOnHost(2, held[0], static_cast<int>(third) + 1500, 600);
    log = apply([](GnChangeReservationParms* p) {
        p->duration_change = 2;
        p->duration = 1800;
    }, 0);
    EXPECT_TRUE(has(log, remade)) << log;
    r = latest(id, sent);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(names(r->reserved_nodes), held);
    const auto recorded = alternates(r);
    r->rel_ref(nullptr);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].first, static_cast<int>(third));
    ASSERT_EQ(recorded[0].second.size(), 1u);
    const std::string elsewhere = recorded[0].second[0];
    EXPECT_NE(elsewhere, held[0]);
    // The alternate is held on the timeline: that machine cannot be had at the third start.
    auto takeAt = [&](int number, const std::string& host, time_t at) {
        GnMakeReservationParms* p = request(number);
        p->data_type = 6;
        p->number_of_nodes = 0;
        p->node_list.insert(string(host.c_str()));
        p->start_time = static_cast<int>(at);
        const int answer = make(*p);
        p->rel_ref(nullptr);
        return answer;
    };
    EXPECT_EQ(takeAt(3, elsewhere, third), RESERVATION_NO_RESOURCES);

    // A selection that fails changes nothing: no copy, and the alternate's hold is back.
    r = latest(id, sent);
    ASSERT_NE(r, nullptr);
    const std::string before = unstamped(r);
    r->rel_ref(nullptr);
    const size_t copiesBefore = schedd.received(124).size();
    log = apply([](GnChangeReservationParms* p) {
        p->node_change = 4;
        p->number_of_nodes = 4;
    }, RESERVATION_NO_RESOURCES);
    EXPECT_FALSE(has(log, remade)) << log;
    EXPECT_EQ(schedd.received(124).size(), copiesBefore);
    EXPECT_EQ(takeAt(4, elsewhere, third), RESERVATION_NO_RESOURCES);
    apply([](GnChangeReservationParms* p) {
        p->owner_change = 1;
        p->new_owner = "bob";
    }, 0);
    r = latest(id, sent);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(unstamped(r), before);
    r->rel_ref(nullptr);

    // No new machines (a mode): the alternates stay and the occurrence is not made again.
    log = apply([](GnChangeReservationParms* p) { p->shared_mode = 1; }, 0);
    EXPECT_FALSE(has(log, remade)) << log;
    r = latest(id, sent);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(alternates(r), recorded);
    EXPECT_EQ(r->mode & Reservation::RESERVATION_SHARED, Reservation::RESERVATION_SHARED);
    r->rel_ref(nullptr);
    EXPECT_EQ(takeAt(5, elsewhere, third), RESERVATION_NO_RESOURCES);

    // Two machines by count: the two free at every occurrence, so no alternates; the waiting
    // occurrence is made again under its number on them.
    log = apply([](GnChangeReservationParms* p) {
        p->node_change = 4;
        p->number_of_nodes = 2;
    }, 0);
    EXPECT_TRUE(has(log, remade)) << log;
    r = latest(id, sent);
    ASSERT_NE(r, nullptr);
    std::vector<std::string> two = names(r->reserved_nodes);
    std::sort(two.begin(), two.end());
    std::vector<std::string> others;
    for (const char* n : {"node0001", "node0002", "node0003"})
        if (held[0] != n) others.push_back(n);
    EXPECT_EQ(two, others);
    EXPECT_EQ(r->alternate_times.size(), 0);
    ASSERT_NE(r->first_occurrence, nullptr);
    EXPECT_EQ(r->first_occurrence->id.str(), occurrence);
    std::vector<std::string> occurrenceNodes = names(r->first_occurrence->reserved_nodes);
    std::sort(occurrenceNodes.begin(), occurrenceNodes.end());
    EXPECT_EQ(occurrenceNodes, others);
    r->rel_ref(nullptr);
}

// A whole recurring change while its current occurrence is active: the later occurrences take
// it, the active one keeps its window and its machine, which is held again after the selection.
TEST_F(ChangeReservationWireTest, AWholeRecurringChangeWhileItsOccurrenceIsActive) {
    start("RESERVATION_SETUP_TIME = 0\n");
    RecurringSchedule minutely("* * * * *", time(nullptr) + 5);
    const std::string id = makeOne(1, "bob", [&](GnMakeReservationParms* p) {
        p->setSchedule(&minutely);
        p->expiration = 0;
        p->duration = 20;
    });
    Reservation* r = latest(id, 1);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->first_occurrence, nullptr);
    const std::string occurrence = r->first_occurrence->id.str();
    const std::vector<std::string> held = names(r->reserved_nodes);
    r->rel_ref(nullptr);
    ASSERT_EQ(held.size(), 1u);
    ASSERT_TRUE(cm.waitForLog("the state of Reservation " + occurrence + " has been changed to ACTIVE\n", 0,
                              3 * kWaitMs))
        << cm.logText();

    const size_t mark = cm.logText().size();
    const size_t before = copies(id);
    GnChangeReservationParms* p = changeOf(id);
    p->duration_change = 2;
    p->duration = 30;
    EXPECT_EQ(change(p), 0) << cm.logText().substr(mark);
    EXPECT_FALSE(has(cm.logText().substr(mark), "Create a new occurrence")) << cm.logText().substr(mark);
    r = latest(id, before + 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->duration, 30);
    EXPECT_EQ(names(r->reserved_nodes), held);
    ASSERT_NE(r->first_occurrence, nullptr);
    EXPECT_EQ(r->first_occurrence->id.str(), occurrence);
    EXPECT_EQ(r->first_occurrence->duration, 20);
    r->rel_ref(nullptr);
    // The active occurrence holds its machine again: it cannot be had now.
    GnMakeReservationParms* q = request(2);
    q->data_type = 6;
    q->number_of_nodes = 0;
    q->node_list.insert(string(held[0].c_str()));
    q->start_time = static_cast<int>(time(nullptr)) + 2;
    q->duration = 5;
    EXPECT_EQ(make(*q), RESERVATION_NO_RESOURCES) << cm.logText().substr(mark);
    q->rel_ref(nullptr);
}

// A new schedule counts from its next start after now, under the current occurrence's number;
// a new expiration is kept, and the reservation completes after the last occurrence before it.
TEST_F(ChangeReservationWireTest, ANewScheduleAndANewExpiration) {
    start("RESERVATION_SETUP_TIME = 0\nNEGOTIATOR_REMOVE_COMPLETED = 3600\n");
    const int hour = static_cast<int>(time(nullptr) / 3600);
    const std::string crontab = "0 " + std::to_string((hour + 2) % 24) + " * * *";
    RecurringSchedule daily(crontab.c_str(), time(nullptr) + 3600);
    const std::string id = makeOne(1, "bob", [&](GnMakeReservationParms* p) {
        p->setSchedule(&daily);
        p->expiration = 0;
    });
    Reservation* r = latest(id, 1);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->first_occurrence, nullptr);
    const int number = r->first_occurrence->occurrence_id;
    r->rel_ref(nullptr);

    const std::string later = "30 " + std::to_string((hour + 4) % 24) + " * * *";
    GnChangeReservationParms* p = changeOf(id);
    RecurringSchedule next(later.c_str(), time(nullptr));
    p->setSchedule(&next);
    EXPECT_EQ(change(p), 0) << cm.logText();
    const time_t start = next.nextOccurrence(time(nullptr));
    r = latest(id, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->schedule.crontabText().str(), later);
    EXPECT_EQ(r->start_time, static_cast<int>(start));
    ASSERT_NE(r->first_occurrence, nullptr);
    EXPECT_EQ(r->first_occurrence->occurrence_id, number);
    EXPECT_EQ(r->first_occurrence->start_time, static_cast<int>(start));
    EXPECT_EQ(r->schedule.timeAtIndex(number + 1), next.nextOccurrence(start + 60));
    r->rel_ref(nullptr);

    // Every minute, the first start 20 to 80 seconds ahead; the expiration set between the first
    // and the second start ends the reservation with the first occurrence.
    RecurringSchedule minutely("* * * * *", time(nullptr) + 20);
    const time_t at = minutely.timeAtIndex(minutely.firstIndex());
    const std::string brief = makeOne(2, "bob", [&](GnMakeReservationParms* q) {
        q->setSchedule(&minutely);
        q->expiration = 0;
        q->duration = 15;
    });
    r = latest(brief, 1);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->first_occurrence, nullptr);
    const std::string first = r->first_occurrence->id.str();
    const std::string second = brief + "." + std::to_string(r->first_occurrence->occurrence_id + 1);
    r->rel_ref(nullptr);
    const size_t mark = cm.logText().size();
    p = changeOf(brief);
    p->expiration = static_cast<int>(at) + 30;
    EXPECT_EQ(change(p), 0) << cm.logText().substr(mark);
    r = latest(brief, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->expiration, static_cast<int>(at) + 30);
    r->rel_ref(nullptr);
    ASSERT_TRUE(cm.waitForLog("the state of Reservation " + first + " has been changed to ACTIVE\n", mark, 3 * kWaitMs))
        << cm.logText().substr(mark);
    ASSERT_TRUE(cm.waitForLog("RES: ReservationRemoveQueue::set_timestamp: Reservation " + brief +
                                  " has been enqueued to reservationremovequeue.",
                              mark, 2 * kWaitMs))
        << cm.logText().substr(mark);
    EXPECT_GE(time(nullptr), at + 15);
    const std::string log = cm.logText().substr(mark);
    EXPECT_TRUE(has(log, "the state of Reservation " + first + " has been changed to COMPLETE\n")) << log;
    EXPECT_FALSE(has(log, "Create a new occurrence " + second + " ")) << log;
}

// The commands' call: a change list sent by root and by the plain user through
// gn_change_reservation, with this cluster's configuration. Each call runs in a child process
// of its own, where the interface's process set-up meets no thread of the test's peers.
TEST_F(ChangeReservationWireTest, TheCommandsCallCarriesTheChangeList) {
    start();
    const std::string id = makeOne(1, plain.name);
    const std::string config = cm.dir().configFile();
    const std::string munge = cm.mungeSocket();
    // The call's answer as the child's exit status: its negation, 126 for a positive one.
    auto call = [&](std::vector<GnReservationChange> entries) {
        TransSettings::current().munge_socket = munge.c_str();
        GnConfig::setConfigFile(config.c_str());
        ApiProcess::create(1);
        std::vector<GnReservationChange*> list;
        for (GnReservationChange& e : entries) list.push_back(&e);
        list.push_back(nullptr);
        std::string text = id;
        char* ids = text.data();
        GnError* error = nullptr;
        const int rc = gn_change_reservation(410, &error, &ids, list.data());
        gn_error(&error, 0);
        return rc <= 0 && rc >= -125 ? -rc : 126;
    };
    auto asRoot = [&](const std::function<int()>& body) {
        const pid_t pid = fork();
        if (pid == 0) _exit(body());
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    };
    // The plain owner: SHARED on, and users added.
    EXPECT_EQ(plain.run([&] {
        int on = 1;
        char ann[] = "ann";
        char* users[] = {ann, nullptr};
        return call({{17, &on}, {12, users}});
    }),
              0)
        << cm.logText();
    Reservation* r = latest(id, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mode & Reservation::RESERVATION_SHARED, Reservation::RESERVATION_SHARED);
    EXPECT_EQ(names(r->users), std::vector<std::string>{"ann"});
    r->rel_ref(nullptr);
    // The administrator: a new owner; then a duration longer than ann may hold, given in
    // minutes (121 minutes = 7260 seconds).
    EXPECT_EQ(asRoot([&] {
        char ann[] = "ann";
        return call({{19, ann}});
    }),
              0)
        << cm.logText();
    r = latest(id, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->owner.str(), "ann");
    r->rel_ref(nullptr);
    const size_t mark = cm.logText().size();
    EXPECT_EQ(asRoot([&] {
        int minutes = 121;
        return call({{2, &minutes}});
    }),
              -RESERVATION_TOO_LONG);
    EXPECT_TRUE(has(cm.logText().substr(mark), "The requested duration (7260 seconds)")) << cm.logText().substr(mark);
}

}  // namespace
