#ifndef GANTREL_TORUS_MHMANAGER_H
#define GANTREL_TORUS_MHMANAGER_H

// MhManager: the program's entry to the torus machine's control system. initializeMh loads the
// bridge library that the cluster's TORUS_BRIDGE_LIBRARY names (an absolute path; the installed
// simulator when unset), opens it on the file that TORUS_BRIDGE_CONFIG names, fills the bridge
// table, gives the machine its name and nine boot images and raises the cluster's torus-active
// flag.
//
// The library is code loaded into a daemon that runs as root: it is opened by its absolute path
// only, never through the loader's search path.
//
// The table is filled once per successful initialisation and read through bridge(); a library
// once loaded stays loaded for the life of the process (its operations may be in use on other
// threads). The table's lock is taken alone.

#include "torus/RmBridge.h"
#include "util/string.h"

class MhMachine;

class MhManager {
public:
    enum return_codes {
        SUCCESS = 0,
        ERROR = 1,
        NOT_CONFIGURED = 2,     // torus support is not configured
        BRIDGE_NOT_LOADED = 3,  // the bridge library failed to load or to open its control system
        RESOURCES_CHANGED = 5,  // the control system's machine no longer matches the model
    };

    MhManager() = default;
    virtual ~MhManager() = default;
    MhManager(const MhManager&) = delete;
    MhManager& operator=(const MhManager&) = delete;

    return_codes initializeMh(MhMachine* machine);

    // The loaded bridge's operations; false (out untouched) before a bridge was loaded.
    static bool bridge(rm_bridge_ops& out);
    // The library opened when TORUS_BRIDGE_LIBRARY is unset.
    static const char* defaultBridgeLibrary();
    // Loads the bridge library that the settings name (TORUS_BRIDGE_LIBRARY `library_setting`,
    // the installed simulator when empty; TORUS_BRIDGE_CONFIG `config`), as initializeMh does,
    // and finds `symbol` in it: the symbol, with the library's handle in `handle` and its path in
    // `library`. Null, with the reason in `why` and nothing left loaded, when the path is not
    // absolute, `config` is empty, the library does not load or it has no such symbol. Other
    // programs that act on the control system load the library through it as well.
    static void* loadBridgeSymbol(const string& library_setting, const string& config, const char* symbol,
                                  void*& handle, string& library, string& why);
};

#endif
