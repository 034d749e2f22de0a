#ifndef GANTREL_TRANS_GNSINGLENETPROCESS_H
#define GANTREL_TRANS_GNSINGLENETPROCESS_H

// The process object of a program that makes its requests one at a time and serves none.

#include "trans/GnNetProcess.h"

class GnSingleNetProcess : public GnNetProcess {
public:
    explicit GnSingleNetProcess(int arg) : GnNetProcess(arg) {}
    ~GnSingleNetProcess() override = default;
};

#endif
