#ifndef GANTREL_TESTS_ANALYSISTEXT_H
#define GANTREL_TESTS_ANALYSISTEXT_H

// The step analysis's resource lists as the tests compare them: "name(total,available) ..." with
// the amounts truncated as the checks read them; "null" for no list.

#include <string>

#include "commands/gnq/analysis/AnalysisTables.h"

inline std::string analysisAmount(long double v) { return std::to_string(ConsumAmount(v)); }

inline std::string analysisResources(SimpleVector<CONSUM_RES*>* list) {
    if (!list) return "null";
    std::string out;
    for (int i = 0; i < list->size(); ++i)
        out += (i ? " " : "") + std::string((*list)[i]->name) + "(" + analysisAmount((*list)[i]->total) + "," +
               analysisAmount((*list)[i]->available) + ")";
    return out;
}

#endif
