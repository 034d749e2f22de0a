/*
 * Keeps CPU usage per user and per group in a locked table mirrored to a text file, sends tables
 * of it to the central manager, and applies orders that empty or replace it. addUsage, clear and
 * replace change the table and rewrite the file under one hold of the lock, so the file follows
 * memory unless a write fails. A table put in the outbox waits until a transaction takes it in
 * do_command, and a newer one put before then replaces it. An incoming order is first read into a
 * table of its own, which change then passes on.
 */
#include "peers/schedd/ScheddFairShare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "job/FairShare.h"
#include "job/FairShareData.h"
#include "job/FairShareHashtable.h"
#include "log/dprintf.h"
#include "peers/schedd/Schedd.h"
#include "peers/schedd/SpoolFile.h"
#include "stream/GnStream.h"
#include "thread/Clock.h"
#include "trans/MachineQueue.h"

namespace {

const char kLabel[] = "ScheddFairShare";

// Copies every record of `from` into `to` (with both tables' owners' locks held).
void copyRecords(FairShareHashtable& from, FairShareHashtable& to) {
    // Each record is copied, so clearing or freeing one table leaves the other's records intact.
    for (auto it = from.records.begin(); it != from.records.end(); ++it)
        to.do_insert((*it)->table_key, new FairShareData(**it), kLabel);
}

// One line of the file: "<type> <cpu> <mhu> <stamp> <name>"; null when it does not read.
FairShareData* parseLine(const std::string& line) {
    int type = -1, stamp = 0, used = 0;
    double cpu = -1.0, mhu = -1.0;
    // %n is not counted in the result, so 4 means the numbers were read, and used > 0 that the
    // scan got past them. In "0 12.5 0 1700 bob" used becomes 14, the offset of "bob".
    if (std::sscanf(line.c_str(), "%d %lf %lf %d %n", &type, &cpu, &mhu, &stamp, &used) != 4 || used <= 0)
        return nullptr;
    const std::string name = line.substr(static_cast<size_t>(used));
    // Written as !(x >= 0.0) so that NaN, which sscanf accepts, is refused along with negative
    // numbers.
    if ((type != FairShareData::TYPE_USER && type != FairShareData::TYPE_GROUP) || !(cpu >= 0.0) || !(mhu >= 0.0) ||
        name.empty() || name.find_first_of(" \t") != std::string::npos)
        return nullptr;
    return new FairShareData(string(name.c_str()), cpu, stamp, type, 0, mhu);
}

}  // namespace

ScheddFairShare::ScheddFairShare(const string& dir, const string& name)
    : dir_(dir),
      table_(std::make_unique<FairShareHashtable>(name.c_str())) {}

// Defined here because unique_ptr needs the complete FairShareHashtable to delete it, and the
// header only declares that class.
ScheddFairShare::~ScheddFairShare() = default;

// All or nothing: either every line parses, or the table ends empty and the file is renamed. A
// missing file counts as success.
bool ScheddFairShare::load(string& why) {
    std::lock_guard<std::mutex> hold(lock_);
    table_->do_clear(kLabel);
    const std::string path = std::string(dir_.c_str()) + "/" + FILE_NAME;
    // A symbolic link as the last path component makes the open fail with an error other than
    // ENOENT, so it is handled like an unreadable file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return true;
    std::string text;
    bool ok = fd >= 0;
    struct stat st {};
    if (ok && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) ok = false;
    char buf[4096];
    while (ok) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    size_t at = 0;
    int line_no = 0;
    while (ok && at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            ok = false;  // a last line without its end is a write that broke off
            break;
        }
        ++line_no;
        FairShareData* d = parseLine(text.substr(at, end - at));
        if (!d) {
            ok = false;
            break;
        }
        table_->do_insert(d->table_key, d, kLabel);
        at = end + 1;
    }
    if (ok) return true;
    why = string("the fair-share file ") + path.c_str() + " does not read (line " + string(line_no) +
          "); it is set aside as " + FILE_NAME + ".bad";
    // Drops the records of the good lines that came before the bad one.
    table_->do_clear(kLabel);
    ::rename(path.c_str(), (path + ".bad").c_str());
    return false;
}

void ScheddFairShare::addUsage(const string& owner, const string& group, double cpu, double mhu) {
    std::lock_guard<std::mutex> hold(lock_);
    const int32_t now = static_cast<int32_t>(Clock::time());
    const struct {
        const string& name;
        int type;
    } whose[] = {{owner, FairShareData::TYPE_USER}, {group, FairShareData::TYPE_GROUP}};
    // An owner and a group of the same name get separate records, because the type is part of the
    // key. An empty name is skipped.
    for (const auto& w : whose) {
        if (w.name.empty()) continue;
        const string key = FairShareData::makeKey(w.name, w.type);
        FairShareData* d = table_->do_find(key);
        if (!d) {
            d = new FairShareData(w.name, 0.0, now, w.type, 0, 0.0);
            table_->do_insert(key, d, kLabel);
        }
        // The stored usage is aged to now before the step's usage, itself stamped now, is added;
        // the other order would age the new usage too.
        d->update(now);
        FairShareData step(w.name, cpu, now, w.type, 0, mhu);
        d->plus(step);
        dprintfx(D_ALWAYS, "Fair share: %s now has %.3f CPU seconds.\n", key.c_str(), d->Cpu);
    }
    save();
}

void ScheddFairShare::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    table_->do_clear(kLabel);
    save();
}

void ScheddFairShare::replace(FairShareHashtable& with) {
    std::lock_guard<std::mutex> hold(lock_);
    table_->do_clear(kLabel);
    copyRecords(with, *table_);
    save();
}

// Returns a separate copy so that the caller can use it, for example during a slow send, without
// holding lock_.
FairShareHashtable* ScheddFairShare::snapshot() {
    std::lock_guard<std::mutex> hold(lock_);
    auto* copy = new FairShareHashtable(table_->name.c_str());
    copyRecords(*table_, *copy);
    return copy;
}

int ScheddFairShare::size() {
    std::lock_guard<std::mutex> hold(lock_);
    return table_->size();
}

string ScheddFairShare::describe() {
    std::lock_guard<std::mutex> hold(lock_);
    // The map puts the records in key order, as in "GROUP_staff 3.000 USER_bob 12.500". Its values
    // point into the table, so they are good only while the lock is held.
    std::map<std::string, const FairShareData*> sorted;
    for (auto it = table_->records.begin(); it != table_->records.end(); ++it) sorted[(*it)->table_key.c_str()] = *it;
    std::string out;
    for (const auto& [key, d] : sorted) {
        char cpu[64];
        std::snprintf(cpu, sizeof cpu, "%.3f", d->Cpu);
        if (!out.empty()) out += ' ';
        out += key + " " + cpu;
    }
    return string(out.empty() ? "empty" : out.c_str());
}

// Takes no lock itself: the callers hold lock_, and locking a std::mutex twice in one thread is
// undefined. After a failed write the change stays in memory, and the next save writes the whole
// table again.
void ScheddFairShare::save() {
    std::string text;
    for (auto it = table_->records.begin(); it != table_->records.end(); ++it) {
        const FairShareData* d = *it;
        // Two ints of at most 11 characters, two doubles of at most 24, four blanks and the
        // terminator make 75, so 128 is enough. The name has no such bound and is appended
        // separately.
        char line[128];
        std::snprintf(line, sizeof line, "%d %.17g %.17g %d ", d->type, d->Cpu, d->Mhu, d->time_stamp);
        text += line;
        text += d->name.c_str();
        text += '\n';
    }
    const std::string path = std::string(dir_.c_str()) + "/" + FILE_NAME;
    if (replaceSpoolFile(path, text.data(), text.size())) return;
    dprintfx(D_ALWAYS, "Fair share: the table cannot be written to %s: %s.\n", path.c_str(), std::strerror(errno));
}

FairShareOutbox::~FairShareOutbox() { delete waiting_; }

// Two puts before a take return true, then false: the first table is deleted and the one queued
// transaction carries the second.
bool FairShareOutbox::put(FairShareHashtable* table) {
    std::lock_guard<std::mutex> hold(lock_);
    delete waiting_;
    waiting_ = table;
    if (queued_) return false;
    queued_ = true;
    return true;
}

FairShareHashtable* FairShareOutbox::take() {
    std::lock_guard<std::mutex> hold(lock_);
    FairShareHashtable* table = waiting_;
    waiting_ = nullptr;
    // Cleared as the send begins, not when it ends, so a put during the send returns true and gets
    // its own transaction.
    queued_ = false;
    return table;
}

// Leaves waiting_ in place; only the queued mark goes, so the next put returns true.
void FairShareOutbox::dropped() {
    std::lock_guard<std::mutex> hold(lock_);
    queued_ = false;
}

SendFairShareDataOutboundTransaction::SendFairShareDataOutboundTransaction(const string& name,
                                                                           std::shared_ptr<FairShareOutbox> outbox)
    : OutboundTransAction(153, GN_STREAM_SOCKET),
      name_(name),
      outbox_(std::move(outbox)) {
    ++outbox_->existing;
}

SendFairShareDataOutboundTransaction::~SendFairShareDataOutboundTransaction() {
    delete table_;
    // One that never went leaves its table for the next change's transaction.
    if (!took_) outbox_->dropped();
    --outbox_->existing;
}

int SendFairShareDataOutboundTransaction::reInit(int failures) {
    dprintfx(D_ALWAYS, "sendFairShareData of %s failed %d times; the next interval sends the table again.\n",
             name_.c_str(), failures);
    return 0;
}

void SendFairShareDataOutboundTransaction::do_command() {
    const char* cm = queue() ? queue()->host().c_str() : "?";
    // Taken at the moment of sending, to carry the latest table. Should do_command run again, it
    // sends the table it already holds and leaves the outbox alone.
    if (!took_) {
        took_ = true;
        table_ = outbox_->take();
    }
    if (!table_) {
        dprintfx(D_ALWAYS, "sendFairShareData of %s: no table is waiting; nothing is sent.\n", name_.c_str());
        status = 0;
        return;
    }
    string name = table_->name;
    stream->encode();
    status = stream->route(name) && table_->routeFastPath(*stream, nullptr) && stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "sendFairShareData of %s cannot be sent to %s.\n", name.c_str(), cm);
        return;
    }
    int answer = -1;
    stream->decode();
    // Only a missing answer counts as failure here; the value itself, even a negative one, is just
    // logged.
    status = stream->skiprecord() && stream->route(answer);
    if (!status) {
        dprintfx(D_ALWAYS, "sendFairShareData of %s: no answer from %s.\n", name.c_str(), cm);
        return;
    }
    dprintfx(D_ALWAYS, "sendFairShareData of %s (%d records) answered %d by %s.\n", name.c_str(), table_->size(),
             answer, cm);
}

ScheddFairShareOrderInboundTransaction::~ScheddFairShareOrderInboundTransaction() { delete table_; }

// Only order 1 has a table behind the code. Any other code returns true at once, so an unknown one
// still reaches answer and gets -1. A table that breaks off midway is freed by the destructor.
bool ScheddFairShareOrderInboundTransaction::readBody(string& fields) {
    stream->decode();
    if (!stream->route(order_)) return false;
    fields = string("order ") + string(order_);
    if (order_ != 1) return true;
    string name;
    table_ = new FairShareHashtable("FairShareOrder");
    // The received name goes only to the log: replace copies records, so the daemon's table keeps
    // its own name.
    if (!stream->route(name) || !table_->routeFastPath(*stream, nullptr)) return false;
    fields = fields + " (restore), table " + name + " of " + string(table_->size()) + " records";
    return true;
}

void ScheddFairShareOrderInboundTransaction::change() {
    ScheddFairShare* fs = Schedd::theSchedd ? Schedd::theSchedd->fairShare() : nullptr;
    if (!fs) return;
    if (order_ == 0) fs->clear();
    if (order_ == 1 && table_) fs->replace(*table_);
    // The range check also guards the index into fair_share_orders.
    if (order_ == 0 || order_ == 1)
        dprintfx(D_ALWAYS, "Fair share: %s order taken; the table: %s.\n", FairShare::fair_share_orders[order_],
                 fs->describe().c_str());
}

bool ScheddFairShareOrderInboundTransaction::answer() { return answerInteger(order_ == 0 || order_ == 1 ? 0 : -1); }
