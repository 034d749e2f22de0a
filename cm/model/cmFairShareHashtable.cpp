/*
 * Merges the daemons' usage tables into one table, answers share queries from it, and saves it to
 * and restores it from a scrambled text file. Received tables enter through receiveNewData, which
 * holds the table's write lock while updateOneRecord creates or updates each record. Readers age a
 * record before taking its shares, so even a query that holds the table's lock just for reading
 * takes the record's lock for writing. A restore does not fill this table: it builds a separate
 * one of plain records and hands it to the caller.
 */
#include "cm/model/cmFairShareHashtable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cm/model/cmFairShareData.h"
#include "cm/model/GroupRec.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "util/cstr.h"

namespace {

const char kSave[] = "int cmFairShareHashtable::saveToFile(FILE*)";
const char kRestore[] = "FairShareHashtable* cmFairShareHashtable::restoreFromFile(FILE*, String&)";

int32_t now() { return static_cast<int32_t>(Clock::time()); }

// A usage as decimal text that strtod reads back to the same double.
std::string usage(double v) {
    // Seventeen significant digits identify a double exactly. The longest such text, with sign,
    // point and a three-digit exponent, is 24 characters, well within the buffer.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Works on unsigned bytes, so the sum wraps modulo 256. Printable text, 0x20 to 0x7E, becomes 0x7B
// to 0xD9 and can never contain a newline or a NUL, which lets the file be read back by lines. A
// name byte of 0xAF would become 0x0A and split its line, one reason why saveToFile warns of such
// names.
void scramble(std::string& text) {
    for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) + cmFairShareHashtable::kScramble);
}
void unscramble(char* text, size_t n) {
    for (size_t i = 0; i < n; i++)
        text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) - cmFairShareHashtable::kScramble);
}

// The records of a table, in its order.
std::vector<cmFairShareData*> recordsOf(FairShareHashtable& t) {
    // The pointers are valid just as long as the table's lock is held. Entries that are not
    // cmFairShareData are left out.
    std::vector<cmFairShareData*> out;
    for (auto it = t.records.begin(); it != t.records.end(); ++it)
        if (auto* d = dynamic_cast<cmFairShareData*>(*it)) out.push_back(d);
    return out;
}

// A name that the restore takes: printable bytes and no blank.
bool restorable(const string& name) {
    for (const char* p = name.c_str(); *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c > 0x7e) return false;
    }
    return !name.empty();
}

// The restore's table, destroyed with its records unless released.
struct RestoreTable {
    // Each early return of restoreFromFile frees the partly filled table through this destructor.
    explicit RestoreTable(const string& name) : table(new FairShareHashtable(name.c_str())) {}
    ~RestoreTable() { delete table; }
    FairShareHashtable* release() {
        FairShareHashtable* t = table;
        // Cleared so that the destructor deletes a null pointer, which does nothing.
        table = nullptr;
        return t;
    }
    FairShareHashtable* table;
};

}  // namespace

void cmFairShareHashtable::lockTable(const char* label, bool write) {
    dprintfx(D_LOCK, "FAIRSHARE: %s: Attempting to lock FairShareHashtable %s for %s, value = %d\n", label, name.c_str(),
             write ? "write" : "read", lock.value());
    if (write)
        lock.p();
    else
        lock.pr();
    dprintfx(D_LOCK, "FAIRSHARE: %s: Got FairShareHashtable %s lock, value = %d\n", label, write ? "write" : "read",
             lock.value());
}

void cmFairShareHashtable::unlockTable(const char* label) {
    dprintfx(D_LOCK, "FAIRSHARE: %s: Releasing lock on FairShareHashtable %s , value = %d\n", label, name.c_str(),
             lock.value());
    // The same call ends a read lock and a write lock, so the caller need not say which one it
    // held.
    lock.v();
}

int cmFairShareHashtable::get_used_shares(const string& key, int& mh_used) {
    static const char fn[] = "int cmFairShareHashtable::get_used_shares(const String&, int&)";
    lockTable(fn, true);
    int used = 0;
    mh_used = 0;
    if (cmFairShareData* d = dynamic_cast<cmFairShareData*>(do_find(key))) {
        d->lockRecord(fn);
        // A stamp that is not behind the clock leaves the shares as last calculated. The clock is
        // looked at again before the torus shares are read, so if a second passes in between, that
        // figure is aged further than the first.
        if (now() > d->time_stamp) d->update_shares(0);
        used = d->used_shares;
        if (now() > d->time_stamp) d->update_shares(0);
        mh_used = d->used_mh_shares;
        d->unlockRecord(fn);
    }
    unlockTable(fn);
    return used;
}

void cmFairShareHashtable::update_ALL(const char* label) {
    const char* shown = label ? label : "void cmFairShareHashtable::update_ALL(const char*)";
    // One time serves the whole sweep, so a record and its contributions are aged to the same
    // second however long the sweep takes. That keeps the sum in step with the parts that are
    // later subtracted from it.
    const int32_t when = now();
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Update all records in %s\n", label ? label : "(null)", name.c_str());
    lockTable(shown, true);
    for (cmFairShareData* d : recordsOf(*this)) {
        d->lockRecord(shown);
        d->update(when);
        d->printData(label);
        // A record made by the default constructor has no contributions table.
        if (d->scheddContributions)
            for (auto it = d->scheddContributions->records.begin(); it != d->scheddContributions->records.end(); ++it)
                (*it)->update(when);
        d->unlockRecord(shown);
    }
    unlockTable(shown);
}

void cmFairShareHashtable::receiveNewData(const string& schedd, FairShareHashtable* received, const char* label) {
    if (!received) return;
    const char* shown =
        label ? label : "void cmFairShareHashtable::receiveNewData(const String&, FairShareHashtable*, const char*)";
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: receiveNewData into %s\n", shown, name.c_str());
    // Held until the last record is merged, so no reader sees a table with part of the daemon's
    // report in it.
    lockTable(shown, true);
    // A daemon has one entry however often it reports; a repeated report just replaces the time.
    int* slot = contributing_schedds.find(schedd);
    if (slot)
        *slot = now();
    else
        contributing_schedds.insert(schedd, now());
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Added %s to contributing_schedds. Number of Schedds = %d\n", shown,
             schedd.c_str(), static_cast<int>(contributing_schedds.size()));
    for (auto it = received->records.begin(); it != received->records.end(); ++it)
        updateOneRecord(schedd, *it, "cmFairShareHashtable::receiveNewData");
    unlockTable(shown);
}

void cmFairShareHashtable::updateOneRecord(const string& schedd, FairShareData* received, const char* label) {
    if (!received) return;
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Update %s with %s from %s\n", label, name.c_str(), received->label.c_str(),
             schedd.c_str());
    auto* d = dynamic_cast<cmFairShareData*>(do_find(received->table_key));
    if (!d) {
        dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Add record for %s into %s for the first time\n", label,
                 received->table_key.c_str(), name.c_str());
        d = new cmFairShareData(schedd, received);
        // The constructor leaves the shares at 0. They are worked out before the insertion, while
        // no other thread can reach the record, so its lock is not needed here. Unlike an update,
        // this does not age the usage: the record keeps the received stamp.
        d->calculate_used_shares();
        do_insert(received->table_key, d, "cmFairShareHashtable::updateOneRecord");
    } else {
        dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Update existing record %s in %s\n", label, received->table_key.c_str(),
                 name.c_str());
        d->updateExistingRecord(schedd, received, "cmFairShareHashtable::updateOneRecord");
    }
    d->printData("cmFairShareHashtable::updateOneRecord");
}

// Takes no lock itself, so the caller must hold the table's lock, which guards
// contributing_schedds. The lookup's reference is kept just for machines put into `up`; on the
// other paths it is given back here. Both output vectors are emptied first, unlike those of
// getQueryData.
int cmFairShareHashtable::checkSchedds(Vector<cmMachine*>& up, Vector<string>& down) {
    static const char fn[] = "int cmFairShareHashtable::checkSchedds(Vector<cmMachine*>&, Vector<String>&)";
    up.clear();
    down.clear();
    for (auto it = contributing_schedds.begin(); it != contributing_schedds.end(); ++it) {
        const string& schedd = it.key();
        char date[64];
        NLS_Time_r(date, *it);
        dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: machine %s last sent FairShareData at %s\n", fn, schedd.c_str(), date);
        Machine* found = Machine::find_machine(schedd.c_str(), 1);
        auto* m = dynamic_cast<cmMachine*>(found);
        if (!m) {
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Can't find cmMachine for %s\n", fn, schedd.c_str());
            // A machine was found but is not a cmMachine, so its reference still has to be
            // returned.
            if (found) found->rel_ref(fn);
            continue;
        }
        // A state of 0 or below counts as up, anything above as down.
        if (m->schedd_state() <= 0) {
            up.insert(m);
            dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Schedd Machine %s is up.\n", fn, schedd.c_str());
        } else {
            down.insert(schedd);
            dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Schedd Machine %s is down.\n", fn, schedd.c_str());
            // Just the name is passed on for a machine that is down, so nothing would release the
            // reference later.
            m->rel_ref(fn);
        }
    }
    return down.size();
}

namespace {

// A record's used and used torus shares at the present, under its lock.
void readShares(cmFairShareData* d, const char* fn, int& used, int& used_torus) {
    // The write lock is needed although the callers hold the table's lock for reading: ageing
    // changes the record, and two queries may be in the table at once.
    d->lockRecord(fn);
    if (now() > d->time_stamp) d->update_shares(0);
    used = d->used_shares;
    if (now() > d->time_stamp) d->update_shares(0);
    used_torus = d->used_mh_shares;
    d->unlockRecord(fn);
}

int allocatedShares(const string& name, int type) {
    char* n = const_cast<char*>(name.c_str());
    // Any type other than TYPE_USER is looked up as a group. A name without a user or group record
    // has 0 allocated shares.
    if (type == FairShareData::TYPE_USER) {
        UserRec* u = cmShared::do_get_user(n);
        return u ? u->fair_shares : 0;
    }
    GroupRec* g = cmShared::do_get_group(n);
    return g ? g->fair_shares : 0;
}

}  // namespace

int cmFairShareHashtable::getQueryData(Vector<string>& names, Vector<int>& types, Vector<int>& allocated,
                                       Vector<int>& used, Vector<int>& used_torus) {
    static const char fn[] =
        "int cmFairShareHashtable::getQueryData(Vector<String>&, Vector<int>&, Vector<int>&, Vector<int>&, "
        "Vector<int>&)";
    lockTable(fn, false);
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s\n", fn);
    // The vectors may already hold entries, so the result is the growth and not the size. The five
    // vectors grow together: the same index in each describes the same entry, provided they had
    // equal lengths on entry.
    const int before = names.size();
    for (cmFairShareData* d : recordsOf(*this)) {
        int u = 0, t = 0;
        readShares(d, fn, u, t);
        const int a = allocatedShares(d->name, d->type);
        names.insert(d->name);
        types.insert(d->type);
        allocated.insert(a);
        used.insert(u);
        used_torus.insert(t);
        dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %s: total_shares: %d, used_shares: %d, used_mh_shares: %d\n",
                 "cmFairShareHashtable::getQueryData", FairShareData::makeKey(d->name, d->type).c_str(), a, u, t);
    }
    unlockTable(fn);
    return names.size() - before;
}

int cmFairShareHashtable::getQueryData(Vector<string>& users, Vector<string>& groups, Vector<string>& names,
                                       Vector<int>& types, Vector<int>& allocated, Vector<int>& used,
                                       Vector<int>& used_torus) {
    static const char fn[] =
        "int cmFairShareHashtable::getQueryData(Vector<String>&, Vector<String>&, Vector<String>&, Vector<int>&, "
        "Vector<int>&, Vector<int>&, Vector<int>&)";
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s\n", fn);
    lockTable(fn, false);
    const int before = names.size();
    // Users come first, then groups: users a and b with group g append a, b, g and return 3. A
    // name listed twice is appended twice.
    for (int type : {FairShareData::TYPE_USER, FairShareData::TYPE_GROUP}) {
        Vector<string>& list = type == FairShareData::TYPE_USER ? users : groups;
        for (int i = 0; i < list.size(); i++) {
            const string key = FairShareData::makeKey(list[i], type);
            int u = 0, t = 0;
            // Without a record the usage stays 0, but the entry is still appended with its
            // allocated shares.
            if (auto* d = dynamic_cast<cmFairShareData*>(do_find(key))) readShares(d, fn, u, t);
            const int a = allocatedShares(list[i], type);
            names.insert(list[i]);
            types.insert(type);
            allocated.insert(a);
            used.insert(u);
            used_torus.insert(t);
            dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %s: total_shares: %d, used_shares: %d, used_mh_shares: %d\n",
                     "cmFairShareHashtable::getQueryData", key.c_str(), a, u, t);
        }
    }
    unlockTable(fn);
    return names.size() - before;
}

int cmFairShareHashtable::saveToFile(FILE* file) {
    if (!file) return -1;
    // errno is this method's result, so a value left from earlier work must not count as a
    // failure.
    errno = 0;
    std::string text = std::to_string(static_cast<long>(now()));
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: save_time_stamp=%s\n", kSave, text.c_str());
    scramble(text);
    text += '\n';
    // Reading is enough for the table, as no record is added or removed; each record is locked for
    // writing while it is aged. The whole text is collected in memory and written after the
    // unlock, so a slow file does not hold up the table's users.
    lockTable(kSave, false);
    int count = 0;
    for (cmFairShareData* d : recordsOf(*this)) {
        d->lockRecord(kSave);
        // The restore stamps each record with the header's time, so the usage has to be aged to
        // the save before it is written.
        d->update_shares(0);
        d->printData(kSave);
        // Just a warning: the line is still written, and the return value does not show it.
        if (!restorable(d->name))
            dprintfx(D_ALWAYS,
                     "FAIRSHARE_WARNING: %s: the name \"%s\" holds a blank or a byte that is not printable; the "
                     "saved file will not restore.\n",
                     kSave, d->name.c_str());
        // The restore finds the CPU usage by position, three bytes after the first blank, which
        // relies on a type of one digit and single blanks.
        std::string line = std::string(d->name.c_str()) + " " + std::to_string(d->type) + " " + usage(d->Cpu) +
                           " " + usage(d->Mhu);
        d->unlockRecord(kSave);
        dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %s\n", kSave, line.c_str());
        scramble(line);
        text += line;
        // Added after the scrambling, so that fgets recognises the end of the line.
        text += '\n';
        count++;
    }
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %d records have been saved.\n", kSave, count);
    unlockTable(kSave);
    const size_t written = fwrite(text.data(), 1, text.size(), file);
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %d bytes written, expect to write %d. errno = %d after fwrite.\n", kSave,
             static_cast<int>(written), static_cast<int>(text.size()), errno);
    // Buffered data may not reach the file until the flush, so a write error can first show up
    // here. EIO stands in when a call fails without setting errno, so that a failure never returns
    // 0.
    if (fflush(file) != 0 && errno == 0) errno = EIO;
    if (written != text.size() && errno == 0) errno = EIO;
    if (errno != 0) dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: errno = %d after fflush\n", kSave, errno);
    return errno;
}

FairShareHashtable* cmFairShareHashtable::restoreFromFile(FILE* file, string& table_name) {
    if (!file) return nullptr;
    errno = 0;
    char buf[1024];
    if (!fgets(buf, sizeof buf, file)) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: errno = %d after first fgets\n", kRestore, errno);
        return nullptr;
    }
    // The bytes read, up to and with the newline (a NUL unscrambled from the file ends nothing).
    auto lineLength = [&] {
        size_t n = strlen(buf);
        const char* nl = static_cast<const char*>(memchr(buf, '\n', n));
        return nl ? static_cast<size_t>(nl - buf) : n;
    };
    size_t n = lineLength();
    // Stops before the newline, which was stored plain.
    unscramble(buf, n);
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: file_line=%s", kRestore, buf);
    const int32_t saved = static_cast<int32_t>(atoix(buf));
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: restore_timestamp=%d\n", kRestore, saved);
    // The time must lie strictly in the past: a file restored within the very second of its save
    // is refused as well.
    if (saved <= 0 || saved >= now()) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: restore_timestamp=%d is too large or too small.\n", kRestore, saved);
        return nullptr;
    }
    RestoreTable result(table_name);
    int count = 0;
    while (fgets(buf, sizeof buf, file)) {
        n = lineLength();
        unscramble(buf, n);
        // For "ops 1 7" with its newline, length is 8 and the blank is at 3, so the test below, 8
        // > 6, passes and the CPU usage is read from index 6. "ops 1" with its newline has length
        // 6 and is refused, as nothing follows the type.
        const size_t length = strlen(buf);  // the newline counted
        dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: file_line=%s", kRestore, buf);
        const char* blank = static_cast<const char*>(memchr(buf, ' ', n));
        if (!blank) {
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: No space is found in the line. The line format is wrong.\n",
                     kRestore);
            return nullptr;
        }
        const size_t at = static_cast<size_t>(blank - buf);
        const string entry(std::string(buf, at).c_str());
        const int type = static_cast<int>(atoix(blank + 1));
        if (type != 0 && type != 1) {
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: fs_type = %d is incorrect. The line format is wrong.\n",
                     kRestore, type);
            return nullptr;
        }
        if (!(length > at + 3)) {
            dprintfx(D_ALWAYS,
                     "FAIRSHARE_WARNING: %s: Cant' go beyond the end of the line. The line format is wrong.\n",
                     kRestore);
            return nullptr;
        }
        char* end = nullptr;
        // strtod stops at the blank after the number and leaves `end` there. The second call skips
        // that blank and reads the torus usage; with just the newline left it finds no number and
        // gives 0, so a line without the last field is accepted.
        const double cpu = strtod(buf + at + 3, &end);
        if (cpu < 0) {
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: fs_cpu = %lf is incorrect. The line format is wrong.\n",
                     kRestore, cpu);
            return nullptr;
        }
        double mhu = 0.0;
        if (end && *end) {
            mhu = strtod(end, nullptr);
            if (mhu < 0) {
                dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: fs_mhu = %lf is incorrect. The line format is wrong.\n",
                         kRestore, mhu);
                return nullptr;
            }
        }
        // Goes over the raw bytes and not `entry`, because a NUL among them would have cut `entry`
        // short unnoticed. A blank cannot occur here, as the name ends at the first one.
        for (size_t i = 0; i < at; i++) {
            const unsigned char c = static_cast<unsigned char>(buf[i]);
            if (c < 0x20 || c > 0x7e) {
                dprintfx(D_ALWAYS,
                         "FAIRSHARE_WARNING: %s: The entry name must be printable characters. The line format is "
                         "wrong.\n",
                         kRestore);
                return nullptr;
            }
        }
        // These are plain FairShareData records without contributions, so recordsOf and the
        // lookups that cast to cmFairShareData pass over them. The returned table has the form
        // that receiveNewData takes as its input.
        auto* record = new FairShareData(entry, cpu, saved, type, -1, mhu);
        char date[64];
        NLS_Time_r(date, saved);
        dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %s: Cpu: %lf, Mhu: %lf, Time Stamp: %d(%s)\n", kRestore,
                 record->label.c_str(), cpu, mhu, saved, date);
        // The table is a FairShareHashtable and has no lockTable, so the lock steps and their
        // trace lines are written out. No other thread knows this table yet.
        FairShareHashtable* t = result.table;
        dprintfx(D_LOCK, "FAIRSHARE: %s: Attempting to lock FairShareHashtable %s for write, value = %d\n", kRestore,
                 t->name.c_str(), t->lock.value());
        t->lock.p();
        dprintfx(D_LOCK, "FAIRSHARE: %s: Got FairShareHashtable write lock, value = %d\n", kRestore, t->lock.value());
        t->do_insert(record->table_key, record, kRestore);
        dprintfx(D_LOCK, "FAIRSHARE: %s: Releasing lock on FairShareHashtable %s , value = %d\n", kRestore,
                 t->name.c_str(), t->lock.value());
        t->lock.v();
        count++;
    }
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %d records have been restored. errno = %d.\n", kRestore, count, errno);
    // From here on the caller has to delete the table. An empty table, from a file with just a
    // valid header, is a success and not null.
    return result.release();
}
