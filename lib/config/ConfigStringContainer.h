#ifndef GANTREL_CONFIG_CONFIGSTRINGCONTAINER_H
#define GANTREL_CONFIG_CONFIGSTRINGCONTAINER_H

// Lists of texts and numbers that a configuration object keeps: four text lists and two number
// lists, cleared in reverse order when the container goes.

#include "model/Context.h"
#include "util/Vector.h"
#include "util/string.h"

class ConfigStringContainer : public Context {
public:
    ConfigStringContainer() = default;
    ~ConfigStringContainer() override;

    Vector<string> strings1;
    Vector<string> strings2;
    Vector<string> strings3;
    Vector<string> strings4;
    Vector<int> ints1;
    Vector<int> ints2;
};

#endif
