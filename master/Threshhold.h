#ifndef GANTREL_MASTER_THRESHHOLD_H
#define GANTREL_MASTER_THRESHHOLD_H

// The marks of a file-system monitor. A threshold compares each new value with a low and a
// high mark and, with hysteresis, runs its low action when the value falls below the low mark
// and its high action when the value afterwards rises above the high mark:
//   NotifyThreshhold     mails the administrators (low and high);
//   SuspendThreshhold    stops and resumes the log, saved logs, accounting and reservation
//                        accounting of the switches set, and drains and resumes the local
//                        job-queue and execution daemons;
//   TerminateThreshhold  shuts the master down (low).
// Without a master the actions only build and log their texts. Thresholds are owned through
// their base: it has a virtual destructor.

#include <cstdint>

#include "util/string.h"

class Master;

class Threshhold {
public:
    Threshhold(const string& name, const string& unit, int64_t low, int64_t high, Master* master);
    virtual ~Threshhold() = default;

    // The monitor switches; only the suspend threshold keeps them.
    virtual void setLogs(int) {}
    virtual void setSavelogs(int) {}
    virtual void setSchedd(int) {}
    virtual void setStartd(int) {}
    virtual void setHistory(int) {}
    virtual void setReservationHistory(int) {}
    virtual void lowAction(string& /*description*/) {}
    virtual void highAction(string& /*description*/) {}

    // The hysteresis: the value is stored; above, a fall from at or above the low mark to below
    // it runs the low action (state below); below, a rise from at or below the high mark to
    // above it runs the high action (state above). At most one action per check.
    void check(long long value, string& description);
    // With a master, a mail to the administrators (no log lines); without one nothing.
    void tellAdministrator(string& subject, string& body);

    string name;
    string unit_label;
    int64_t current_value = 0;
    int64_t low_mark;
    int64_t high_mark;
    Master* master;
    int64_t previous_value;
    int state = 1;  // 1 above, 0 below

protected:
    // `value` as a scaled number of the unit.
    string scaled(int64_t value) const;
    // The description, "\n", the name, the phrase, the mark's text, then the current value.
    string body(const string& description, const char* phrase, int64_t mark) const;
};

class NotifyThreshhold : public Threshhold {
public:
    using Threshhold::Threshhold;
    void lowAction(string& description) override;
    void highAction(string& description) override;
};

class SuspendThreshhold : public Threshhold {
public:
    using Threshhold::Threshhold;
    void setLogs(int on) override { logs = on & 1; }
    void setSavelogs(int on) override { savelogs = on & 1; }
    void setSchedd(int on) override { schedd = on & 1; }
    void setStartd(int on) override { startd = on & 1; }
    void setHistory(int on) override { history = on & 1; }
    void setReservationHistory(int on) override { reservation_history = on & 1; }
    void lowAction(string& description) override;
    void highAction(string& description) override;

    unsigned logs : 1 = 0;
    unsigned savelogs : 1 = 0;
    unsigned schedd : 1 = 0;
    unsigned startd : 1 = 0;
    unsigned history : 1 = 0;
    unsigned reservation_history : 1 = 0;

private:
    // Suspend (0) or resume (1): the switches' lines and orders, the log line, the mail, then
    // the four switches.
    void act(string& description, int on);
};

class TerminateThreshhold : public Threshhold {
public:
    using Threshhold::Threshhold;
    void lowAction(string& description) override;
};

#endif
