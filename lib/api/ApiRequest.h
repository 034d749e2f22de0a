#ifndef GANTREL_API_APIREQUEST_H
#define GANTREL_API_APIREQUEST_H

// The two frames through which the commands send a request (one record, answered with the
// RequestReply form of trans/RequestReply.h) to a daemon named by selector and host (the route
// of api/ApiConnection.h). Both start the command's process object when there is none.

class CmdParms;
class Element;
class GnError;

// The frame of the C request calls (gn_run_scheduler(410, &error), gn_make_reservation(410,
// &error, &record) ...). `version` must be GN_API_VERSION. The record goes to the daemon under
// the command id; the result is the daemon's answer (0, or its negative reason) or the frame's
// GnApiCode (GN_API_BAD_ARGUMENT for another version, GN_API_NO_CONNECTION, GN_API_NOT_SENT,
// GN_API_NO_ANSWER when the request was sent and no answer came back). The holder (null, or
// the address of a GnError pointer that is null or holds a chain, which is kept) receives the
// messages the daemon answered with, or one message of the frame for a failure of its own or a
// refusal without messages; without a holder they are left pending. The caller prints them
// with gn_error.
int gn_request_call(int version, GnError** holder, int daemon, const char* host, int command, Element& record);

// The base of the command objects (GnHoldCommand, GnCancelCommand ...): a request of one
// command id, to this cluster's central manager or (sendRemoteCommand) to the first central
// manager of another cluster's stanza, over TCP.
class ApiCommand {
public:
    explicit ApiCommand(int command);
    virtual ~ApiCommand() = default;
    ApiCommand(const ApiCommand&) = delete;
    ApiCommand& operator=(const ApiCommand&) = delete;

    // Sends the record to the daemon (selector) on host (null: the route's default): 1 when the
    // daemon took the request (answered 0), -1 when it refused it (a negative answer: the
    // requester may not), 0 when it was not sent or no answer came; the reason of a 0 or -1,
    // and any message the daemon answered with, is left pending for gn_error.
    int sendTransaction(CmdParms* parms, int daemon, const char* host);
    // The same to the central manager of the cluster of that name (GN_CLUSTER_LIST is not
    // read); the local cluster's own name reaches this cluster's central manager. A name that no
    // cluster stanza of the configuration has gives 0 without a connection.
    int sendRemoteCommand(CmdParms* parms, const char* cluster);
    // Whether the name is the local cluster's own multi-cluster entry.
    bool isThisMyLocalCluster(const char* cluster) const;
    // The configuration the command needs: 0 when one was read with its local cluster record,
    // -1 otherwise.
    virtual int verifyConfig();

    int command() const { return command_; }
    // The daemon's answer to the last request: its integer, 0 when it was not sent or no answer
    // came.
    int replyCode() const { return reply_code_; }

private:
    int command_;
    int reply_code_ = 0;
};

#endif
