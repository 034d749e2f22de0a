#include "bench/ReservationLoad.h"

#include <cstdio>
#include <stdexcept>

#include "cm/core/cm.h"
#include "cm/model/cmReservation.h"
#include "job/RecurringSchedule.h"
#include "job/ReservationParms.h"
#include "model/TimeDelayQueue.h"
#include "trans/QueryParms.h"

namespace {

constexpr const char* kUser = "bench";
// How the make and change records ask for machines.
constexpr int kByNode = 4;
constexpr int kByHostlist = 6;
constexpr int kAddNumNode = 5;
// The change record's kind of a duration change by an amount.
constexpr int kDurationBy = 3;
constexpr int kDay = 86400;
// The machines each block of the standard set holds for a week.
constexpr int kBlockMachines = 400;

std::string machineName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "node%04d", n);
    return name;
}

}  // namespace

std::string ReservationLoad::keywords() {
    return "RESERVATION_SETUP_TIME = 60\n"
           "RESERVATION_MIN_ADVANCE_TIME = 0\n"
           "MAX_RESERVATIONS = 100000\n";
}

std::string ReservationLoad::stanzas() {
    return std::string(SchedCycle::scheddName()) +
           ": type = machine\n"
           "    schedd_runs_here = TRUE\n"
           "    startd_runs_here = FALSE\n"
           "bench: type = user\n"
           "    max_reservations = 100000\n"
           "    max_reservation_duration = -1\n"
           "    max_reservation_expiration = -1\n"
           "bench: type = group\n"
           "    max_reservations = 100000\n"
           "    max_reservation_duration = -1\n"
           "    max_reservation_expiration = -1\n";
}

ReservationLoad::ReservationLoad(SchedCycle& s) : s_(s) {}

ReservationLoad::Result ReservationLoad::send(int command, Element& body, const char* user) {
    const SchedCycle::Request r = s_.request(command, body, user);
    Result out;
    out.rc = r.answer;
    out.us = r.us;
    out.bytes = r.bytes;
    return out;
}

ReservationLoad::Result ReservationLoad::make(GnMakeReservationParms& p) {
    p.owner = kUser;
    p.group = kUser;
    p.schedd_host = SchedCycle::scheddName();
    p.submit_host = SchedCycle::scheddName();
    p.reservation_number = next_number_++;
    // The job-queue daemon relays its user's request under its own account.
    Result out = send(123, p, SchedCycle::daemonUser().c_str());
    out.id = std::string(SchedCycle::scheddName()) + "." + std::to_string(p.reservation_number) + ".r";
    return out;
}

ReservationLoad::Result ReservationLoad::makeByCount(int start, int duration, int nodes) {
    GnMakeReservationParms p;
    p.get_ref(nullptr);
    p.start_time = start;
    p.duration = duration;
    p.data_type = kByNode;
    p.number_of_nodes = nodes;
    return make(p);
}

ReservationLoad::Result ReservationLoad::makeByHosts(int start, int duration, const std::vector<int>& machines) {
    GnMakeReservationParms p;
    p.get_ref(nullptr);
    p.start_time = start;
    p.duration = duration;
    p.data_type = kByHostlist;
    for (int n : machines) p.node_list.insert(string(machineName(n).c_str()));
    return make(p);
}

ReservationLoad::Result ReservationLoad::makeRecurring(const std::string& crontab, time_t base, int duration, int nodes,
                                                       int expiration) {
    GnMakeReservationParms p;
    p.get_ref(nullptr);
    RecurringSchedule schedule(string(crontab.c_str()), base);
    if (!schedule.crontabSet()) throw std::runtime_error("not a crontab: " + crontab);
    p.setSchedule(&schedule);
    p.start_time = static_cast<int>(schedule.timeAtIndex(schedule.firstIndex()));
    p.duration = duration;
    p.data_type = kByNode;
    p.number_of_nodes = nodes;
    p.expiration = expiration;
    return make(p);
}

ReservationLoad::Result ReservationLoad::change(GnChangeReservationParms& p) {
    Result out = send(124, p, kUser);
    out.id = p.reservation_id.c_str();
    return out;
}

ReservationLoad::Result ReservationLoad::changeDuration(const std::string& id, int delta) {
    GnChangeReservationParms p;
    p.get_ref(nullptr);
    p.reservation_id = id.c_str();
    p.duration_change = kDurationBy;
    p.duration = delta;
    return change(p);
}

ReservationLoad::Result ReservationLoad::addNodes(const std::string& id, int nodes) {
    GnChangeReservationParms p;
    p.get_ref(nullptr);
    p.reservation_id = id.c_str();
    p.node_change = kAddNumNode;
    p.number_of_nodes = nodes;
    return change(p);
}

ReservationLoad::Result ReservationLoad::remove(const std::vector<std::string>& ids) {
    GnRemoveReservationParms p;
    p.get_ref(nullptr);
    for (const std::string& id : ids) p.reservation_list.insert(string(id.c_str()));
    const Result out = send(125, p, kUser);
    // The removed reservations leave the index when the remove timer fires (within a second of
    // the end in the daemon: the remove-completed interval is 0); until then every recurring
    // make request still walks their occurrences.
    fire(s_.process().reservationRemoveQueue());
    return out;
}

ReservationLoad::Result ReservationLoad::queryAll() {
    QueryParms p(0);
    p.get_ref(nullptr);
    p.queryFlags = QueryParms::QUERY_ALL;
    return send(127, p, kUser);
}

double ReservationLoad::fireSetup() { return fire(s_.process().reservationSetupQueue()); }

double ReservationLoad::fire(TimeDelayQueue& q) {
    // As the timer thread runs the queue's action: under the queue's timer lock, which the
    // action gives up around each firing.
    q.timer_lock.p();
    const double t0 = SchedCycle::wallUs();
    q.IntervalAction();
    const double us = SchedCycle::wallUs() - t0;
    q.timer_lock.v();
    return us;
}

ReservationLoad::Set ReservationLoad::makeStandardSet(time_t base) {
    Set set;
    const int first = static_cast<int>(base) + 4 * 3600;
    auto need = [](const Result& r, const std::string& what) {
        if (r.rc != 0) throw std::runtime_error(what + " was answered " + std::to_string(r.rc));
    };
    for (int i = 0; i < 150; i++) {
        const int start = first + i * 4000;
        const int duration = 1800 * (1 + i % 4);
        const int nodes = 1 + i % 16;
        Result r;
        if (i % 2 == 0) {
            r = makeByCount(start, duration, nodes);
        } else {
            std::vector<int> hosts;
            const int block = 513 + ((i / 2) * 16) % 512;
            for (int k = 0; k < nodes; k++) hosts.push_back(block + k);
            r = makeByHosts(start, duration, hosts);
        }
        need(r, "one-time reservation " + std::to_string(i) + " of " + std::to_string(nodes) + " machines");
        set.ids.push_back(r.id);
        set.one_time++;
    }
    // Two blocks of 400 machines by host list, node0001..node0400 in the third week and
    // node0401..node0800 in the fourth: over all their occurrences fewer than 400 machines stay
    // free, so the weekly ones of 400 machines are given the machines their first occurrence
    // finds and other ones (alternates) for the occurrences in a block's week that those meet.
    for (int b = 0; b < 2; b++) {
        std::vector<int> hosts;
        for (int k = 1; k <= kBlockMachines; k++) hosts.push_back(b * kBlockMachines + k);
        const Result r = makeByHosts(first + (14 + 7 * b) * kDay, 7 * kDay - 3600, hosts);
        need(r, "block " + std::to_string(b) + " of " + std::to_string(kBlockMachines) + " machines");
        set.ids.push_back(r.id);
        set.one_time++;
    }
    // Every schedule counts from base + 4 h, so the first occurrence is at least that far away.
    const time_t from = base + 4 * 3600;
    // The clock times are offsets from the local time of `from`: with fixed ones a weekly
    // reservation of 400 machines fell into the timed requests' hours when the program ran on
    // one day of the week at one time of day, and they were refused.
    struct tm at {};
    localtime_r(&from, &at);
    for (int j = 0; j < 50; j++) {
        const int minute = (at.tm_min + j * 7) % 60, hour = (at.tm_hour + j * 5) % 24;
        const int weekday = (at.tm_wday + j) % 7;
        std::string crontab;
        int duration = 0, days = 0;
        switch (j % 3) {
        case 0:
            // At minute 0 or 10: every two hourly ones meet within the hour.
            crontab = std::to_string((j % 2) * 10) + " * * * *";
            duration = 1200;
            days = 7 + j;
            break;
        case 1:
            crontab = std::to_string(minute) + " " + std::to_string(hour) + " * * *";
            duration = 3600;
            days = 30 + j * 6;
            break;
        default:
            crontab = std::to_string(minute) + " " + std::to_string(hour) + " * * " + std::to_string(weekday);
            duration = 7200;
            days = 180 + j * 3;
            break;
        }
        const int nodes = (j == 41 || j == 44 || j == 47) ? 400 : 1 + j % 4;
        const Result r = makeRecurring(crontab, from, duration, nodes, static_cast<int>(base) + days * kDay);
        need(r, "recurring reservation " + std::to_string(j) + " (" + crontab + ", " + std::to_string(nodes) +
                    " machines)");
        set.ids.push_back(r.id);
        set.recurring++;
        if (alternates(r.id) > 0) {
            set.with_alternates++;
            set.alternates_us.push_back(r.us);
        }
    }
    return set;
}

int ReservationLoad::alternates(const std::string& id) const {
    string key(id.c_str());
    cmReservation* r = s_.process().global_reservation_path.find_r(&key);
    if (!r) return -1;
    r->readLock("ReservationLoad::alternates");
    const int n = r->alternate_times.size();
    r->unLock("ReservationLoad::alternates");
    r->rel_ref(nullptr);
    return n;
}

int ReservationLoad::count() const { return s_.process().global_reservation_path.count(); }
