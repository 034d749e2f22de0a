#ifndef GANTREL_PEERS_SCHEDD_RESERVATIONCOPIES_H
#define GANTREL_PEERS_SCHEDD_RESERVATIONCOPIES_H

// ReservationCopies: the job-queue daemon's copies of the reservations it owns, as the central
// manager last sent them, kept in the spool file "reservations": one record of a format word,
// the number of copies and each copy's stream form. A change is written to "reservations.tmp"
// (made afresh, mode 0600, never through a symbolic link), flushed and renamed over the file
// before it is acknowledged, so the copies survive a restart. A file that does not read is
// set aside as "reservations.bad" and logged.
//
// Lock rule: one mutex guards the copies and the file's writes; it is taken by each member and
// held across the file write, never across a socket read or write.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/string.h"

class Reservation;

class ReservationCopies {
public:
    static constexpr const char* FILE_NAME = "reservations";

    explicit ReservationCopies(const string& directory) : dir_(directory) {}
    ~ReservationCopies();
    ReservationCopies(const ReservationCopies&) = delete;
    ReservationCopies& operator=(const ReservationCopies&) = delete;

    // Reads the file back; false with the reason when it does not read (no copies then).
    bool load(string& why);
    // The copy of r's identifier becomes r (the store takes a reference); false with the reason
    // when the file cannot be written (the copies are then as before).
    bool keep(Reservation* r, string& why);
    // A removal: without pending occurrences the copy goes; with them they are recorded in the
    // copy's HistoryPendingOccurrences. False when no copy has that id, or (with the reason)
    // when the file cannot be written.
    bool remove(const string& id, const std::vector<int>& pending, string& why);
    // The identifiers held, in order.
    std::vector<std::string> ids();
    // The copies held, in order, each with a reference for the caller.
    std::vector<Reservation*> all();

private:
    bool writeLocked(string& why);

    string dir_;
    std::mutex lock_;
    std::map<std::string, Reservation*> copies_;  // one reference each
};

#endif
