/*
 * Creates the process object on first use; later calls return the same one and ignore their
 * argument until its destructor clears the pointer.
 */
#include "trans/ApiProcess.h"

ApiProcess* ApiProcess::theApiProcess = nullptr;

ApiProcess::ApiProcess(int arg) : GnSingleNetProcess(arg) {}

ApiProcess::~ApiProcess() {
    if (theApiProcess == this) theApiProcess = nullptr;
}

ApiProcess* ApiProcess::create(int arg) {
    if (!theApiProcess) {
        theApiProcess = new ApiProcess(arg);
        theApiProcess->initialize(0, nullptr);
    }
    return theApiProcess;
}
