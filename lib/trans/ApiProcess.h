#ifndef GANTREL_TRANS_APIPROCESS_H
#define GANTREL_TRANS_APIPROCESS_H

// ApiProcess: the process object of the commands. There is one per program, made by create or
// by the first query or request object, and reachable as theApiProcess.

#include "trans/GnSingleNetProcess.h"

class ApiProcess : public GnSingleNetProcess {
public:
    explicit ApiProcess(int arg);
    ~ApiProcess() override;

    // The process object, made (and initialised) on the first call.
    static ApiProcess* create(int arg);

    static ApiProcess* theApiProcess;
};

#endif
