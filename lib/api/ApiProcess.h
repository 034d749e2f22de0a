#ifndef GANTREL_API_APIPROCESS_H
#define GANTREL_API_APIPROCESS_H

// ApiProcess: the process object of the commands. There is one per program, made by create or
// by the first query, request or command object, and reachable as theApiProcess.
//
// A command starts no threads, installs no signal handlers and listens on nothing: those hooks
// keep the framework's defaults of a command (no service, no port, no Unix socket). Its
// configuration object is a GnConfigApi, read where the daemons read theirs
// (GnConfig::configFile()); when no configuration can be read, GnNetProcess::theConfig is null
// and the command reports it.

#include "trans/GnSingleNetProcess.h"
#include "util/string.h"

class InetListenInfo;

class ApiProcess : public GnSingleNetProcess {
public:
    explicit ApiProcess(int arg);
    // Releases what the process holds: the listening endpoint (its socket closed), the
    // descriptor, the configuration object it made.
    ~ApiProcess() override;

    // The process object, made, initialised and given its configuration on the first call.
    static ApiProcess* create(int arg);

    // The framework's start-up, then the configuration read into the object allocateConfig made.
    void initialize(int argc, char** argv) override;
    void startThreads() override {}
    void set_sigs() override {}
    GnConfig* allocateConfig() override;

    // This host's official name.
    const string& localHostName() const { return OfficialHostname; }
    // Whether the real user is in the local cluster's administrator list (GANTR_ADMIN).
    bool user_is_gn_administrator() const;
    // The central manager host that the last central-manager request went to (or was meant to
    // go to, when it could not connect); empty before the first.
    const string& lastCmHost() const { return cmHost(); }

    // Owned by the process and released by its destructor: a listening endpoint of the command
    // and a descriptor (closed when above 0).
    InetListenInfo* listen_info = nullptr;
    int fd = -1;

    static ApiProcess* theApiProcess;

private:
    bool owns_config_ = false;
};

#endif
