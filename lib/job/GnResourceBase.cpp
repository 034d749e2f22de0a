/*
 * Matches list keys against the name and changes the current level only to an index that exists.
 */
#include "job/GnResourceBase.h"

#include "util/cstr.h"

int GnResourceBase::matches(Element* key) {
    if (!key || key->type() != GN_STRING) return 0;
    string n;
    key->to_string(n);
    return _key_ignores_case ? stricmp(n.c_str(), _name.c_str()) == 0 : n == _name;
}

void GnResourceBase::set_mpl_id(int i) {
    if (i >= 0 && i < levels()) _mpl_id = i;
}
