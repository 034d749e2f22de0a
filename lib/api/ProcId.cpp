/*
 * Splits job, step and reservation identifiers at their dots and reads them from the right,
 * because the host in front may contain dots. Job words become a PROC_ID, which fullProcId formats
 * and frees again, while reservation words are completed in place. Both kinds share the helpers,
 * so an empty part is refused and a missing host becomes this machine in either.
 */
#include "api/ProcId.h"

#include <cstdlib>
#include <vector>

#include "api/CommandServices.h"
#include "job/Reservation.h"
#include "util/cstr.h"

namespace {

// The dot-separated parts of text; false when it is empty or a part is.
bool splitParts(const char* text, std::vector<string>& parts) {
    if (!text || !*text) return false;
    const string all(text);
    int from = 0;
    for (;;) {
        const int dot = all.find('.', from);
        const string part = all.substr(from, dot < 0 ? -1 : dot - from);
        // Refuses ".5", "5." and "a..1" alike; a trailing dot leaves an empty last part.
        if (part.empty()) return false;
        parts.push_back(part);
        if (dot < 0) return true;
        from = dot + 1;
    }
}

// The host of the first n parts joined again; this machine when there are none.
string hostOf(const std::vector<string>& parts, size_t n) {
    if (n == 0) return thisHostName();
    string host = parts[0];
    for (size_t i = 1; i < n; ++i) host += "." + parts[i];
    return host;
}

// A part of digits only as a number; false when it is no such part or passes 32 bits.
bool numberOf(const string& part, int& value) {
    if (!IsStringOfDigits(part.c_str())) return false;
    int err = 0;
    value = atoi32x(part.c_str(), &err);
    return err == 0;
}

}  // namespace

PROC_ID* ConvertToProcId(const char* text) {
    std::vector<string> parts;
    if (!splitParts(text, parts)) return nullptr;
    const size_t n = parts.size();
    size_t digits = 0;
    while (digits < 2 && digits < n && IsStringOfDigits(parts[n - 1 - digits].c_str())) ++digits;
    if (digits == 0) return nullptr;
    int job = 0, step = -1;
    if (!numberOf(parts[n - digits], job) || job == 0) return nullptr;
    if (digits == 2 && !numberOf(parts[n - 1], step)) return nullptr;
    PROC_ID* id = static_cast<PROC_ID*>(std::malloc(sizeof(PROC_ID)));
    if (!id) return nullptr;
    id->job_number = job;
    id->step_number = step;
    id->host_name = strdupx(hostOf(parts, n - digits).c_str());
    if (!id->host_name) {
        std::free(id);
        return nullptr;
    }
    return id;
}

string fullProcId(const char* text) {
    PROC_ID* id = ConvertToProcId(text);
    if (!id) return string(text ? text : "");
    string full = string(id->host_name) + "." + string(id->job_number);
    // Step 0 is a real step and is written; only -1, the whole job, is left out.
    if (id->step_number >= 0) full += "." + string(id->step_number);
    std::free(id->host_name);
    std::free(id);
    return full;
}

void free_proc_ids(PROC_ID* ids) {
    if (!ids) return;
    // The walk needs the terminating record with job number 0, which a single result of
    // ConvertToProcId does not have.
    for (PROC_ID* id = ids; id->job_number != 0; ++id) std::free(id->host_name);
    std::free(ids);
}

int formFullRid(string& rid) {
    std::vector<string> parts;
    if (!splitParts(rid.c_str(), parts)) return -1;
    size_t n = parts.size();
    // A lone "r" leaves no part for the number and is refused below.
    if (parts[n - 1] == "r") --n;
    int number = 0;
    if (n == 0 || !numberOf(parts[n - 1], number)) return -1;
    // The number is only checked, then written as typed: "n1.007" becomes "n1.007.r".
    rid = hostOf(parts, n - 1) + "." + parts[n - 1] + ".r";
    return 0;
}

int formFullRid(string& rid, int& occurrence) {
    int n = -1;
    string base = cut_occurrence_id(rid, n);
    if (formFullRid(base) != 0) return -1;
    // Both outputs are set only after the base was accepted, so a refused text changes neither.
    occurrence = n;
    rid = n >= 0 ? base + "." + string(n) : base;
    return 0;
}

int parseReservationIdType(const char* text) {
    int n = -1;
    const string base = cut_occurrence_id(string(text), n);
    // The completed copy serves only as a validity test; the base as typed is still needed to tell
    // "n1.7" from "n1.7.r".
    string full = base;
    if (formFullRid(full) != 0) return RID_NOT_VALID;
    if (n >= 0) return RID_OCCURRENCE;
    return base.length() > 2 && base.substr(base.length() - 2) == ".r" ? RID_FULL : RID_PLAIN;
}
