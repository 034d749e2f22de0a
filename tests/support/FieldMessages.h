#ifndef GANTREL_TESTS_FIELDMESSAGES_H
#define GANTREL_TESTS_FIELDMESSAGES_H

// The line a fetch message prints for a field without an element, formatted from its default
// text, so that tests compare whole lines.

#include <cstdio>
#include <string>

#include "log/dprintf.h"
#include "model/FieldIds.h"

inline std::string fieldMessage(const char* text, const std::string& fn, GN_Specification id) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, text, dprintf_command(), fn.c_str(), specification_name(id), static_cast<long>(id));
    return buf;
}

#endif
