#ifndef GANTREL_CONFIG_GNSTARTCLASS_H
#define GANTREL_CONFIG_GNSTARTCLASS_H

// One START_CLASS rule: which running tasks keep a step of a class from starting on a machine.
//
//     START_CLASS[batch] = (batch < 2) && (allclasses - debug - test < 5)
//
// Terms joined by &&, each "NAME < LIMIT" (parentheses optional): a step of class batch may start
// on a machine while fewer than LIMIT tasks of class NAME run there. The name "allclasses" (any
// case) counts the tasks of every class; the classes subtracted from it are left out of that
// count. The rule given for the class "allclasses" holds for steps of every class. Class names
// in a rule are written as names of the expression language.

#include "util/SimpleVector.h"
#include "util/string.h"

class GnStartClass {
public:
    SimpleVector<string> names;     // entry class names, in the configured order
    SimpleVector<int> limits;       // the limit of each entry
    SimpleVector<string> excluded;  // classes not counted in the "allclasses" total

    // The number of terms.
    int count() const { return names.size(); }

    // Parses the rule text into `out` (replacing what it held). False with the reason.
    static bool parse(const string& text, GnStartClass& out, string& why);
};

#endif
