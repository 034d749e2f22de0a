#ifndef GANTREL_TESTS_COUNTINGADAPTER_H
#define GANTREL_TESTS_COUNTINGADAPTER_H

// An adapter that serves `count` instances of every requirement it matches, so that the
// smallest count over several adapters can be told apart; at 0 or less it has no room.

#include "job/GnAdapter.h"
#include "util/string.h"

class CountingAdapter : public GnAdapter {
public:
    CountingAdapter(const char* name, int n) : count(n) { adapterName(string(name)); }
    int serviceCount(const AdapterReq&, int, string& why) override {
        if (count <= 0) why = "it has no room";
        return count;
    }
    int count;
};

#endif
