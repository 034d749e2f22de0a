#ifndef GANTREL_PEERS_SCHEDD_STEPNOTIFIER_H
#define GANTREL_PEERS_SCHEDD_STEPNOTIFIER_H

// StepNotifier: runs the step notifier when a step of a job that asked for step reports (a
// job submitted with gnsubmit -s, which carries a notification address) has ended. Only the
// notifier installed in STEP_NOTIFIER_DIR is run, never a program the job names: the daemon
// runs as root and the job is the user's. The child is the job's owner (its user and group
// ids and groups, when the daemon runs as root), gets the notification address and the step
// identifier as its two arguments through exec (no shell), an empty environment, /dev/null
// as its standard descriptors and no other descriptor of the daemon. The daemon does not wait
// for it: the process manager reaps it and its end status is logged.
//
// Lock rule: `lock_` guards the list of notifiers started; it is held to add to it and to
// drop those that have ended, never while a child is waited for.

#include <memory>
#include <mutex>
#include <vector>

#include "util/string.h"

class StepNotifier {
public:
    StepNotifier();
    // Notifiers still running are killed and reaped first.
    ~StepNotifier();
    StepNotifier(const StepNotifier&) = delete;
    StepNotifier& operator=(const StepNotifier&) = delete;

    // The notifier the installation names: STEP_NOTIFIER_DIR of the configuration in force
    // (its default without one) and "gnstepnotify".
    static string installedProgram();

    // The end of step `step_id` of a job of `owner` whose notification address is `address`:
    // runs the installed notifier when there is an address. False with the reason when the job
    // asked for reports and no notifier could be started; true otherwise.
    bool stepEnded(const string& owner, const string& address, const string& step_id, string& why);
    // Runs `program` as `owner` with the arguments `address` and `step_id`. True once the
    // child runs; false with the reason.
    bool run(const string& program, const string& owner, const string& address, const string& step_id,
             string& why);

    // The notifiers started that have not ended yet.
    int running();
    // Waits up to ms for every notifier started to end; true when none runs.
    bool waitIdle(int ms);

private:
    class Child;
    // Drops the notifiers that have ended (lock_ held).
    void dropEnded();

    std::mutex lock_;
    std::vector<std::unique_ptr<Child>> children_;
};

#endif
