#ifndef GANTREL_CONFIG_GNPREEMPTCLASS_H
#define GANTREL_CONFIG_GNPREEMPTCLASS_H

// One PREEMPT_CLASS rule: which classes a step of a class may preempt, by which method and to
// which extent.
//
//     PREEMPT_CLASS[batch] = small(vacate, enough) allclasses(suspend, all)
//
// Entries separated by blanks, each "CLASS(METHOD, EXTENT)": the method first (suspend, vacate,
// remove, system_hold, user_hold, or its number 0 to 4), then the extent (all or enough, or 0
// and 1). The first entry that names the victim's class or "allclasses" applies. Class names and
// the words are compared as the readers of the rule say; the rule keeps them as written.

#include "util/SimpleVector.h"
#include "util/string.h"

class GnPreemptClass {
public:
    enum Method { SUSPEND = 0, VACATE = 1, REMOVE = 2, SYSTEM_HOLD = 3, USER_HOLD = 4 };
    enum Extent { ALL = 0, ENOUGH = 1 };

    SimpleVector<string> names;  // entry class names, in the configured order
    SimpleVector<int> methods;   // the first number of each entry
    SimpleVector<int> extents;   // the second number of each entry

    int count() const { return names.size(); }

    static bool parse(const string& text, GnPreemptClass& out, string& why);
};

#endif
