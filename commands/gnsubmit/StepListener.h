#ifndef GANTREL_COMMANDS_GNSUBMIT_STEPLISTENER_H
#define GANTREL_COMMANDS_GNSUBMIT_STEPLISTENER_H

// StepListener: the TCP socket on which gnsubmit -s hears that the steps of its job have
// ended. The step notifier that the job-queue daemon runs connects to the notification
// address ("<host>:<port>") once for each step that ended and sends "FOOBAR" first.
//
// The socket listens from prepare() on, before the job is submitted: a step that ends at
// once finds it listening, and its report waits in the backlog until wait() takes it.

#include <string>

class StepListener {
public:
    explicit StepListener(const char* program);
    ~StepListener();
    StepListener(const StepListener&) = delete;
    StepListener& operator=(const StepListener&) = delete;

    // Makes the socket (IPv4, any local address, a port the system chooses), reads the host
    // name and the port and listens. Every failing call prints 2539-860 on the default
    // printer; false when any failed.
    bool prepare();
    // "<host name>:<port>"; empty before a successful prepare.
    const std::string& address() const { return address_; }

    // Takes one connection at a time until `count` reports began with "FOOBAR"; other data
    // (an empty read too) is dropped. 0 then; -1 after 2512-096 when a connection cannot be
    // taken or read. Either way every connection taken and the listening socket are closed.
    int wait(int count);

private:
    void cannotListen();
    void closeListener();

    const char* program_;
    int fd_ = -1;
    std::string address_;
};

#endif
