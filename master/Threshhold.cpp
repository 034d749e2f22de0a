/*
 * Watches a measured value against a low and a high mark and acts when it crosses one. check
 * detects the crossing and calls lowAction or highAction, which the derived types implement as a
 * notice, a suspension or a termination. The actions build their text with body, log it and mail
 * it through the master.
 */
#include "master/Threshhold.h"

#include "log/dprintf.h"
#include "master/Master.h"
#include "util/ScaledNumber.h"

// Starting previous_value just above the low mark lets a first reading below it count as a
// crossing. With a low mark of 100 it starts at 101, so a first value of 90 in state 1 triggers
// lowAction.
Threshhold::Threshhold(const string& n, const string& unit, int64_t low, int64_t high, Master* m)
    : name(n),
      unit_label(unit),
      low_mark(low),
      high_mark(high),
      master(m),
      previous_value(low + 1) {}

// In state 1 only a fall below the low mark acts, otherwise only a rise above the high mark, so
// values wavering between the marks cause no repeats. With marks 100 and 200, going 150, 90, 150,
// 210 from state 1 gives lowAction at 90, nothing at 150 and highAction at 210. A value equal to a
// mark has not crossed it.
void Threshhold::check(long long value, string& description) {
    // Stored before the actions run, because body reports it as the current level.
    current_value = value;
    if (state == 1) {
        if (previous_value >= low_mark && value < low_mark) {
            lowAction(description);
            state = 0;
        }
    } else if (previous_value <= high_mark && value > high_mark) {
        highAction(description);
        state = 1;
    }
    previous_value = value;
}

void Threshhold::tellAdministrator(string& subject, string& body) {
    if (master) master->mail_to_admin(subject.c_str(), body.c_str(), 0);
}

string Threshhold::scaled(int64_t value) const {
    ScaledNumber n;
    n.createUnitLabels(unit_label);
    n = value;
    return n.format(0);
}

// Puts the description on its own line, then name, phrase and scaled mark, then the current value.
// The phrase brings its own surrounding spaces.
string Threshhold::body(const string& description, const char* phrase, int64_t mark) const {
    string text = description;
    text += "\n";
    text += name;
    text += phrase;
    text += scaled(mark);
    text += "\nit is currently at ";
    text += scaled(current_value);
    return text;
}

void NotifyThreshhold::lowAction(string& description) {
    string subject = name + " Low";
    string text = body(description, " has fallen below the specified lower Notify threshhold of ", low_mark);
    dprintfx(D_ALWAYS, "%s\n", text.c_str());
    tellAdministrator(subject, text);
}

void NotifyThreshhold::highAction(string& description) {
    string subject = "Filesystem Space recovered";
    string text = body(description, " has recovered and is now above specified upper Notify threshhold of ", high_mark);
    dprintfx(D_ALWAYS, "%s\n", text.c_str());
    tellAdministrator(subject, text);
}

void SuspendThreshhold::lowAction(string& description) { act(description, 0); }

void SuspendThreshhold::highAction(string& description) { act(description, 1); }

// on is 0 to suspend and 1 to resume. Daemon commands go out while the text is being built; the
// log, savelog and accounting switches wait until the end. Without a master the text is still
// logged, but nothing is switched.
void SuspendThreshhold::act(string& description, int on) {
    string subject = on ? "Gantrel resumed" : "Gantrel suspended";
    string text = on ? body(description, " has risen above the upper Suspend threshhold of ", high_mark)
                     : body(description, " has fallen below the specified lower Suspend threshhold of ", low_mark);
    if (logs) text += on ? "\nGantrel logs are being resumed" : "\nGantrel logs are being stopped";
    if (savelogs) text += on ? "\nGantrel savelogs are being resumed" : "\nGantrel savelogs are being stopped";
    if (schedd) {
        text += on ? "\nSchedd is being resumed" : "\nSchedd is being drained";
        if (master) on ? master->sendResumeCommand(Master::TO_SCHEDD) : master->sendDrainCommand(Master::TO_SCHEDD);
    }
    if (startd) {
        text += on ? "\nStartd is being resumed" : "\nStartd is being drained";
        if (master) on ? master->sendResumeCommand(Master::TO_STARTD) : master->sendDrainCommand(Master::TO_STARTD);
    }
    if (history) text += on ? "\nAccounting is being turned on" : "\nAccounting is being turned off";
    if (reservation_history)
        text += on ? "\nReservation accounting is being turned on" : "\nReservation accounting is being turned off";
    // The body reaches the log and the mail before the log is turned off.
    dprintfx(D_ALWAYS, "%s\n", text.c_str());
    tellAdministrator(subject, text);
    if (!master) return;
    if (logs) master->enableLogs(on);
    if (savelogs) master->enableSavelogs(on);
    if (history) master->enableAccounting(on);
    if (reservation_history) master->enableReservationAccounting(on);
}

void TerminateThreshhold::lowAction(string& description) {
    string subject = "Gantrel terminated";
    string text = "Gantrel is being terminated because " +
                  body(description, " has fallen below the specified lower Terminate threshhold of ", low_mark);
    // The log is on for the body, and as it was afterwards.
    const int was = master ? master->enableLogs(1) : 1;
    dprintfx(D_ALWAYS, "%s\n", text.c_str());
    if (master) master->enableLogs(was);
    tellAdministrator(subject, text);
    // Shutdown comes last, after the message is logged and the mail handed over.
    if (master) master->sigShutdown();
}
