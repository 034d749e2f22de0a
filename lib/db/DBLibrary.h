#ifndef GANTREL_DB_DBLIBRARY_H
#define GANTREL_DB_DBLIBRARY_H

// The ODBC driver manager, loaded at run time by name: a machine without it runs every program,
// and only the database work fails. init loads the library and takes the calls the layer needs
// from it; release unloads it once no ODBC environment of the layer is left.
//
// Lock rule: one mutex serialises init, release and the environment count; the table of calls
// is published through an atomic pointer, read without the lock.

#include "util/string.h"

class DBLibrary {
public:
    // Loads the driver manager `name` (a file name for the dynamic loader, or a path) and its
    // calls; true when they are all there, and at once when one is loaded already. unixODBC's
    // runtime package installs only "libodbc.so.2"; the unversioned "libodbc.so" comes with its
    // development files: when the name "libodbc.so" does not load, "libodbc.so.2" is tried (a path
    // is taken as it is). A name that
    // does not load, or a library without the calls, gives false with the reason traced.
    static bool init(const char* name);
    // Unloads the driver manager. False, and nothing unloaded, while a connection pool still
    // holds an ODBC environment of it.
    static bool release();
    // Whether a driver manager is loaded, and the name it was loaded by.
    static bool loaded();
    static string loadedName();

    // An ODBC 3 environment of the loaded driver manager (void* so that callers need no ODBC
    // header), counted until freeEnvironment; null when none is loaded or the manager refuses.
    static void* allocEnvironment();
    static void freeEnvironment(void* env);
};

#endif
