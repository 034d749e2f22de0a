#ifndef GANTREL_JOB_GNRESOURCEBASE_H
#define GANTREL_JOB_GNRESOURCEBASE_H

// GnResourceBase: what a resource (GnResource) and a requirement of one (GnResourceReq) share:
// a context that its list keys by name, with one value per multiprogramming level and the index
// of the current level. The key matches a text equal to the name, exactly or without case as
// the class says.

#include "job/ModelCodes.h"
#include "model/Context.h"
#include "util/string.h"

class GnResourceBase : public Context {
public:
    static constexpr int MAX_LEVELS = GN_MAX_MPL_LEVELS;

    // Resource and requirement lists key their elements by name.
    Element* key() { return Element::allocate_string(_name); }
    int matches(Element* key);
    int enableRoute() { return 1; }

    const string& name() const { return _name; }
    virtual int levels() const = 0;
    int mplId() const { return _mpl_id; }
    // Selects a level; an index outside the levels is ignored.
    void set_mpl_id(int i);

protected:
    GnResourceBase(const string& name, bool key_ignores_case) : _name(name), _key_ignores_case(key_ignores_case) {}

    string _name;
    int _mpl_id = 0;

private:
    bool _key_ignores_case;
};

#endif
