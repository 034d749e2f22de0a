#ifndef GANTREL_API_GNQUERY_H
#define GANTREL_API_GNQUERY_H

// GnQuery: one query of a command, the handle of the C query interface (api/QueryCalls.h) and
// the base of the query objects GnQueryJobs and GnQueryMachines. It holds the query's
// parameter record (trans/QueryParms.h), sends it to a daemon and keeps the objects of the
// answer, one reference each, until freeObjs, the next getObjs or its deletion releases them.
//
// The answer is the list reply of QueryParms.h: objects, each decoded through the context
// factory (so that a program's own classes are made), up to the ending integer. Every object
// must be of the query's kind. An answer that cannot be read (truncated, an object of a type
// that no class is registered for or of another kind, a count or length that the record cannot
// hold) gives GN_API_NO_ANSWER; what was decoded is freed.
//
// A query starts the command's process object (ApiProcess::create) when there is none. Its
// failures leave one message pending for gn_error (api/ApiError.h).

#include <vector>

#include "model/TypeCodes.h"
#include "trans/QueryParms.h"

class ApiConnection;
class Context;
class Element;

class GnQuery {
public:
    // A query sent under the command id `command` whose answer holds objects of sub-type `kind`.
    GnQuery(int command, GN_Type kind);
    virtual ~GnQuery();
    GnQuery(const GnQuery&) = delete;
    GnQuery& operator=(const GnQuery&) = delete;

    // Adds one selection: the flags (QueryParms::QUERY_...) join the query's flags, the words of
    // `list` (NULL-terminated; null for none) go to the name list of each flag that has one.
    // data_filter and command_type go to the record's data filter and command type. 0 when
    // accepted; GN_API_BAD_ARGUMENT (nothing changed) for no flag or a flag outside the known ones.
    int setRequest(int flags, char** list, int data_filter = 0, int command_type = 0);

    // Sends the query to the daemon (GnDaemon selector) on host (null: the route's default)
    // and reads the answer. Returns the first object, or null when there is none. count
    // receives the number of objects; err 0 with objects, GN_API_NONE (-6) for an answer that
    // holds none, the daemon's refusal (a negative ending integer: -17 the requester may not
    // ask) or the GnApiCode of a failure, with its message pending. Either pointer may be null.
    Element* getObjs(int daemon, const char* host, int* count, int* err);
    // The next object of the answer; null after the last.
    Element* nextObj();
    // Releases the objects of the answer.
    void freeObjs();

    // The command id the query goes under (147: the job query of the job-queue daemons).
    int command() const { return command_; }
    void setCommand(int command) { command_ = command; }
    // Appends field ids, in order, to the fields the answer is to hold (none: every field).
    void addSpecifications(const int* ids, int n);
    QueryParms& parms() { return parms_; }
    int objectCount() const { return static_cast<int>(objects_.size()); }
    // The ending integer of the last answer: whether the daemon counts the requester as an
    // administrator, and whether the central manager, answering with no job, was still taking
    // in the jobs of the job-queue daemons.
    bool requesterIsAdministrator() const { return admin_; }
    bool queueRebuilding() const { return rebuilding_; }
    // An answer that starts with the daemon's version text (the multicluster query's): the
    // version it announced, empty before an answer. An answer of such a query without the text
    // cannot be read.
    void expectVersion() { expect_version_ = true; }
    const string& daemonVersion() const { return version_; }

protected:
    // Reads the answer on the connection, once the daemon has answered, into the objects
    // (keep); the GnApiCode. The default reads the list reply.
    virtual int readAnswer(ApiConnection& conn);
    // Takes one reference on the object and appends it to the answer.
    void keep(Context* c);
    // Frees an element of the answer that is not kept.
    static void discard(Element* e);

private:
    int ask(int daemon, const char* host);

    int command_;
    GN_Type kind_;
    QueryParms parms_;
    std::vector<Context*> objects_;
    size_t cursor_ = 0;
    bool admin_ = false;
    bool rebuilding_ = false;
    bool expect_version_ = false;
    string version_;
};

#endif
