/*
 * Keeps reference-counted reservations in a map and mirrors the whole map in one spool file. load
 * fills the map from the file, while keep and remove change the map first and then have
 * writeLocked write it all out. If that write fails, they put the map back, so memory does not run
 * ahead of the file. An object leaving the map is released only once the write has succeeded,
 * because until then it may have to return.
 */
#include "peers/schedd/ReservationCopies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "job/Reservation.h"
#include "peers/schedd/SpoolFile.h"
#include "stream/GnStream.h"

namespace {

constexpr int kMagic = 0x52455331;  // "RES1"
const char* const kLabel = "ReservationCopies";

std::string pathOf(const string& dir, const char* suffix = "") {
    return std::string(dir.c_str()) + "/" + ReservationCopies::FILE_NAME + suffix;
}

// Appends up to 4096 bytes at a time until read returns 0 for the end of the file; a read
// interrupted by a signal is repeated.
bool readAll(int fd, std::vector<char>& out) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.insert(out.end(), buf, buf + n);
    }
}

}  // namespace

ReservationCopies::~ReservationCopies() {
    for (auto& [id, r] : copies_) r->rel_ref(kLabel);
}

bool ReservationCopies::load(string& why) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::string path = pathOf(dir_);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A file that does not exist is no error: the store simply starts empty.
    if (fd < 0 && errno == ENOENT) return true;
    std::vector<char> bytes;
    struct stat st {};
    bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAll(fd, bytes);
    if (fd >= 0) ::close(fd);
    // Copies are gathered here first, so a failure halfway leaves copies_ untouched. If the second
    // of three does not read, the two made so far are released and none is entered.
    std::vector<Reservation*> read;
    if (ok) {
        datum d;
        d.data = bytes.data();
        d.len = static_cast<int>(bytes.size());
        GnStream in(&d, true);
        // The memory belongs to bytes, which outlives the stream; d gives up its pointer so that
        // it does not hold it when it goes out of scope.
        d.data = nullptr;
        int magic = 0, count = -1;
        ok = in.route(magic) && magic == kMagic && in.route(count) && count >= 0;
        for (int i = 0; ok && i < count; ++i) {
            auto* r = new Reservation;
            r->get_ref(kLabel);
            // Entered before it is routed, so that the copy that fails to read is released along
            // with the others.
            read.push_back(r);
            ok = r->route(in) && !r->id.empty();
        }
    }
    // Any failure other than a missing file ends here, including one to open. The rename takes the
    // unreadable file out of the way, so the next write does not replace it.
    if (!ok) {
        for (Reservation* r : read) r->rel_ref(kLabel);
        why = string("the reservation copies ") + path.c_str() + " do not read; the file is set aside as " + FILE_NAME +
              ".bad";
        ::rename(path.c_str(), pathOf(dir_, ".bad").c_str());
        return false;
    }
    for (Reservation* r : read) {
        // If an identifier occurs twice in the file, the later copy wins and the earlier one's
        // reference is dropped.
        auto [it, fresh] = copies_.emplace(r->id.str(), r);
        if (!fresh) {
            it->second->rel_ref(kLabel);
            it->second = r;
        }
    }
    return true;
}

// The caller must hold lock_, which is not recursive and so cannot be taken again here. The count
// goes ahead of the copies because load relies on it to know how many to read.
bool ReservationCopies::writeLocked(string& why) {
    GnStream out(nullptr, false);
    int magic = kMagic, count = static_cast<int>(copies_.size());
    bool ok = out.route(magic) && out.route(count);
    for (auto& [id, r] : copies_) ok = ok && r->route(out);
    ok = ok && out.endofrecord(TRUE);
    if (!ok) {
        why = "the reservation copies do not encode";
        return false;
    }
    const std::vector<char> bytes = out.output();
    const std::string path = pathOf(dir_);
    if (replaceSpoolFile(path, bytes.data(), bytes.size())) return true;
    why = string("the reservation copies cannot be written to ") + path.c_str() + ": " + std::strerror(errno);
    return false;
}

bool ReservationCopies::keep(Reservation* r, string& why) {
    std::lock_guard<std::mutex> hold(lock_);
    // The store's reference is taken before the write and returned if that fails. Keeping an
    // object that is already held also balances: one reference is gained here and one is dropped
    // through old.
    r->get_ref(kLabel);
    Reservation* old = nullptr;
    auto it = copies_.find(r->id.str());
    if (it != copies_.end()) {
        old = it->second;
        it->second = r;
    } else {
        copies_.emplace(r->id.str(), r);
    }
    if (writeLocked(why)) {
        if (old) old->rel_ref(kLabel);
        return true;
    }
    if (old)
        copies_[r->id.str()] = old;
    else
        copies_.erase(r->id.str());
    r->rel_ref(kLabel);
    return false;
}

// Both failures return false, but an unknown identifier leaves why untouched, which is how a
// caller can tell it from a failed write.
bool ReservationCopies::remove(const string& id, const std::vector<int>& pending, string& why) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = copies_.find(id.str());
    if (it == copies_.end()) return false;
    Reservation* r = it->second;
    if (!pending.empty()) {
        // The earlier list is saved because the copy is changed in place: if 5 and 7 are added to
        // a list holding 3 and the write fails, it goes back to 3 alone.
        Vector<int> before(r->HistoryPendingOccurrences);
        for (int n : pending) r->HistoryPendingOccurrences.insert(n);
        if (writeLocked(why)) return true;
        r->HistoryPendingOccurrences = before;
        return false;
    }
    // r still carries the store's reference after the erase, so it can be put back below without
    // taking a new one.
    copies_.erase(it);
    if (writeLocked(why)) {
        r->rel_ref(kLabel);
        return true;
    }
    copies_.emplace(id.str(), r);
    return false;
}

std::vector<std::string> ReservationCopies::ids() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    for (auto& [id, r] : copies_) out.push_back(id);
    return out;
}

std::vector<Reservation*> ReservationCopies::all() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Reservation*> out;
    for (auto& [id, r] : copies_) {
        // Taken under the lock, so that a keep or remove in another thread cannot drop the last
        // reference before the caller has its own. The caller must release each one.
        r->get_ref(kLabel);
        out.push_back(r);
    }
    return out;
}
