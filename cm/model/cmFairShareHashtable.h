#ifndef GANTREL_CM_CMFAIRSHAREHASHTABLE_H
#define GANTREL_CM_CMFAIRSHAREHASHTABLE_H

// cmFairShareHashtable: the central manager's fair-share table of user and group usage
// (cmFairShareData records by key), the merge of the job-queue daemons' tables, and its save
// file.
//
// Lock rule: the table's lock is taken for writing by the lookup, the ageing of every record and
// the merge (for all of it), for reading by the save and the query; a record's lock is taken
// inside it, never the other way round. contributing_schedds is guarded by the table's lock.
//
// Save file: a header line, the save time in seconds, then one line per record "name type cpu
// mhu" (blank-separated; usages aged to the save time); each byte of a line's text is stored
// plus kScramble (modulo 256), its newline plain. A restore reads at most 1023 bytes of a line at
// a time and takes a file only whole: one bad line and nothing is restored.

#include <cstdio>

#include "job/FairShareHashtable.h"
#include "util/Hashtable.h"
#include "util/Vector.h"

class cmMachine;

class cmFairShareHashtable final : public FairShareHashtable {
public:
    // The fixed offset of the save file's bytes.
    static constexpr unsigned char kScramble = 0x5b;

    explicit cmFairShareHashtable(const char* table_name) : FairShareHashtable(table_name), contributing_schedds(19) {}

    // The used shares of the record under key, its used torus shares in mh_used; 0 and 0 for
    // an unknown key. The record is aged to now first when the clock has passed its stamp.
    int get_used_shares(const string& key, int& mh_used);
    // Ages every record (and its contributions) to now; `label` names the caller.
    void update_ALL(const char* label);
    // Merges a daemon's table (null: nothing at all): the daemon's arrival is noted in
    // contributing_schedds, then each received record is merged (updateOneRecord).
    void receiveNewData(const string& schedd, FairShareHashtable* received, const char* label);
    // One received record, with the table's write lock held by the caller.
    void updateOneRecord(const string& schedd, FairShareData* received, const char* label);

    // Writes the table to the file: -1 without a file, else errno after the final flush (0 on
    // success). Every record is aged to now and its shares recomputed. A name that a restore
    // would refuse (a blank, a byte outside 0x20 to 0x7E) is warned of.
    int saveToFile(FILE* file);
    // A new table named `table_name` (the caller owns it) read from the file, every record
    // stamped with the header's time; null without a file, for a header that is not a time
    // before now, or for any bad line.
    FairShareHashtable* restoreFromFile(FILE* file, string& table_name);

    // The job-queue daemons that contributed usage, by the machines' records: those whose
    // daemon is up (with a reference each, which the caller gives back) and the names of those
    // that are down; a name without a machine record is logged and counts as neither. The
    // number down.
    int checkSchedds(Vector<cmMachine*>& up, Vector<string>& down);

    // The query's entries, appended: every record (its name, type, the user's or group's
    // allocated shares, its used and used torus shares aged to now), or each listed user, then
    // each listed group (a name without a record has used 0). The number of entries appended.
    // Takes the table's lock for reading and each record's for writing.
    int getQueryData(Vector<string>& names, Vector<int>& types, Vector<int>& allocated, Vector<int>& used,
                     Vector<int>& used_torus);
    int getQueryData(Vector<string>& users, Vector<string>& groups, Vector<string>& names, Vector<int>& types,
                     Vector<int>& allocated, Vector<int>& used, Vector<int>& used_torus);

    // Table lock lines and steps.
    void lockTable(const char* label, bool write);
    void unlockTable(const char* label);

    Hashtable<string, int, hashfunction<string>, std::equal_to<string> > contributing_schedds;
};

#endif
