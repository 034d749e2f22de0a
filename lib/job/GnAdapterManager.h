#ifndef GANTREL_JOB_GNADAPTERMANAGER_H
#define GANTREL_JOB_GNADAPTERMANAGER_H

// GnAdapterManager (type code 93): an adapter that manages switch adapters. `traverse` calls the
// functor once for each managed switch adapter, in order, while the functor returns non-zero;
// it returns 1 when every adapter was visited and 0 when the functor stopped the walk.
// `managedAdaptersChanged` is the follow-up a caller makes after it changed managed adapters
// (marking them not current, for example); the base does nothing.
//
// AdapterFunctor: the visitor; it carries the name of the caller that made it, for log lines.

#include "util/string.h"

class GnSwitchAdapter;

class AdapterFunctor {
public:
    explicit AdapterFunctor(const string& caller = string()) : callerName(caller) {}
    virtual ~AdapterFunctor() {}
    virtual int operator()(GnSwitchAdapter* adapter) = 0;
    string callerName;
};

class GnAdapterManager {
public:
    virtual ~GnAdapterManager() {}
    virtual int traverse(AdapterFunctor& f) = 0;
    virtual void managedAdaptersChanged() {}
};

#endif
