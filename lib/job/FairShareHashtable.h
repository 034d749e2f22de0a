#ifndef GANTREL_JOB_FAIRSHAREHASHTABLE_H
#define GANTREL_JOB_FAIRSHAREHASHTABLE_H

// FairShareHashtable: fair-share usage records by table key ("USER_name", "GROUP_name").
// The table holds one reference on every record it keeps. The locked members (clear, insert,
// the destructor) take the table's lock for writing and log the three lock lines; a thread that
// holds the lock calls the do_ members directly.

#include <functional>

#include "thread/Semaphore.h"
#include "util/Hashtable.h"
#include "util/string.h"

class FairShareData;
class GnStream;

class FairShareHashtable {
public:
    typedef Hashtable<string, FairShareData*, hashfunction<string>, std::equal_to<string> > records_t;

    explicit FairShareHashtable(const char* name);
    virtual ~FairShareHashtable();
    FairShareHashtable(const FairShareHashtable&) = delete;
    FairShareHashtable& operator=(const FairShareHashtable&) = delete;

    // A table travels only in its fast-path form: encode writes nothing and fails.
    virtual int encode(GnStream&) { return 0; }
    virtual int routeFastPath(GnStream& s, const char* label);

    void clear(const char* label);
    void insert(const string& key, FairShareData* record, const char* label);

    // Unlocked: the caller holds the lock.
    // The record under key, or null.
    FairShareData* do_find(const string& key);
    // Stores the record under key in place of an entry of the same key (whose reference is
    // given back); the table takes a reference on the record.
    void do_insert(const string& key, FairShareData* record, const char* label);
    // Gives back every record's reference and empties the table.
    void do_clear(const char* label);

    int size() const { return static_cast<int>(records.size()); }

    string name;
    records_t records;
    records_t::iterator cursor;  // a walking position for the derived tables
    Semaphore lock;
    int further_int = 0;
    char further_flag = 0;

private:
    void lockedClear(const char* printed, const char* label);
};

#endif
