#ifndef GANTREL_CM_PENDINGMAIL_H
#define GANTREL_CM_PENDINGMAIL_H

// Mail composed while the central manager's locks are held ("Update Queues", the process-wide
// control), to be sent once they are given up: the mail program is a child the mailer waits
// for, and a slow one must not stop the requests and the dispatch cycles meanwhile. The queue
// has its own mutex; send() is called by a thread that holds no lock of the central manager
// (it gives up the process-wide control, when it holds it, while the mails go).

#include <deque>
#include <mutex>

#include "log/LocalMailer.h"

class PendingMail {
public:
    void add(const LocalMailer& mail);
    // Sends the mails queued so far, in order; mails queued meanwhile wait for the next call.
    void send();
    // How many mails wait.
    int count();

private:
    std::mutex m_;
    std::deque<LocalMailer> mails_;
};

#endif
