/*
 * Turns step states, identifiers and times into the texts gnq prints. GetStepStatus maps a state
 * code to a word and leaves held steps to hold_word. CreateIdString cuts an identifier to its
 * column and passes it through trunc_string as a last bound before copying it out. CreateIdString,
 * CreateTimeString and trunc_string each hand back static storage, so a caller has to copy a
 * result before calling the same function again.
 */
#include "commands/gnq/QueueStrings.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/queue.h"
#include "util/cstr.h"

namespace {

// The words of a held step: user hold, system hold (or move-job hold), or both.
string hold_word(int flags, int form) {
    // With none of the hold flags set the last return still applies, so state 17 without flags
    // reads "User Hold" or "H".
    const bool user = (flags & GNQ_F_USER_HOLD) != 0;
    const bool system = (flags & (GNQ_F_SYSTEM_HOLD | GNQ_F_MOVE_HOLD)) != 0;
    const bool move = (flags & GNQ_F_MOVE_HOLD) != 0;
    const bool long_form = form == 1;
    if (user && system) {
        if (!long_form) return "HS";
        return move ? "User & System Hold (Move Job)" : "User & System Hold";
    }
    if (system) {
        if (!long_form) return "S";
        return move ? "System Hold (MoveJob)" : "System Hold";
    }
    return long_form ? "User Hold" : "H";
}

}  // namespace

// Any form other than 1 selects the short words; the category listings pass 4 and 8 and get the
// same text for both.
string GetStepStatus(int state, int flags, int form, int* active, int* idle, string preemption_text) {
    *active = 0;
    *idle = 0;
    const bool long_form = form == 1;
    auto pick = [long_form](const char* word, const char* short_form) { return string(long_form ? word : short_form); };
    switch (state) {
    case 0:
    case 15:
        *idle = 1;
        // A held step in state 0 or 15 still leaves *idle at 1; just its word changes, for example
        // to "HS".
        if ((flags & (GNQ_F_USER_HOLD | GNQ_F_SYSTEM_HOLD | GNQ_F_MOVE_HOLD)) == 0) return pick("Idle", "I");
        return hold_word(flags, form);
    case 1: *active = 1; return pick("Pending", "P");
    case 2: *active = 1; return pick("Starting", "ST");
    case 3:
        *active = 1;
        if (flags & GNQ_F_CHECKPOINTING) return pick("Checkpointing", "CK");
        return pick("Running", "R");
    case 4: return pick("Complete Pending", "CP");
    case 5: return pick("Reject Pending", "XP");
    case 6: return pick("Remove Pending", "RP");
    case 7: return pick("Vacate Pending", "VP");
    case 8: return pick("Completed", "C");
    case 9: return pick("Rejected", "X");
    case 10: return pick("Removed", "RM");
    case 11: return pick("Vacated", "V");
    case 12: return pick("Canceled", "CA");
    case 13: return pick("Not Run", "NR");
    case 14: return pick("Terminated", "TX");
    case 16: return pick("Submission Error", "SX");
    case 17: return hold_word(flags, form);
    case 18: return pick("Deferred", "D");
    case 19: return pick("Not Queued", "NQ");
    case 20: {
        if (!long_form) return "E";
        // An empty text marks a preemption by the user. State 21 makes the same test but does not
        // print the text.
        if (preemption_text.length() == 0) return "Preempted (user-initiated)";
        string word("Preempted (system-initiated-");
        word += preemption_text;
        word += ")";
        return word;
    }
    case 21:
        if (preemption_text.length() == 0) return pick("Preempt Pending (user-initiated)", "EP");
        return pick("Preempt Pending (system-initiated)", "EP");
    case 22: return pick("Resume Pending", "MP");
    default: return pick("Unknown", "?");
    }
}

char* CreateIdString(_gnq_step* step, int total, int host_max, int number_max) {
    static char IdString[1024];
    std::string host = step->id_host != nullptr ? step->id_host : "";
    // trim_domain works on the raw characters and cannot change the string's own size, so the size
    // is set from the text it returns.
    host.resize(std::strlen(trim_domain(host.data(), 0)));
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%d.%d", step->job_number, step->step_number);
    std::string number = numbers;

    // A cut part keeps its first `keep` characters, the last of them replaced by "-".
    auto cut = [](std::string& part, int keep) {
        // The floor of 1 keeps a negative width from turning into a huge size_t in resize. With
        // keep 5, "123456.0" becomes "1234-".
        if (keep < 1) keep = 1;
        if (static_cast<int>(part.size()) <= keep) return;
        part.resize(static_cast<size_t>(keep));
        part.back() = '-';
    };
    const int host_len = static_cast<int>(host.size());
    const int number_len = static_cast<int>(number.size());
    // The 1 taken off total is for the dot. With limits 24, 18 and 5, a 13-character host and a
    // 13-character number exceed 23; the host is within 18, so the number is cut to 24 - 13 - 1 =
    // 10.
    if (W_option == 0 && host_len + number_len > total - 1) {
        if (host_len > host_max && number_len > number_max) {
            cut(host, host_max);
            cut(number, number_max);
        } else if (number_len > number_max) {
            cut(number, total - host_len - 1);
        } else {
            cut(host, total - number_len - 1);
        }
    }
    std::string id = host + "." + number;
    // At most 1023 characters come back, which leaves the last byte of IdString for the
    // terminator.
    const char* capped = trunc_string(id.data(), 1023);
    std::memcpy(IdString, capped, std::strlen(capped) + 1);
    return IdString;
}

char* CreateTimeString(long* time, int with_year) {
    // Room for any year the tm fields can hold.
    static char buffer[64];
    time_t t = static_cast<time_t>(*time);
    struct tm parts;
    localtime_r(&t, &parts);
    if (with_year == 1) {
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d", parts.tm_mon + 1, parts.tm_mday,
                      parts.tm_year + 1900, parts.tm_hour, parts.tm_min);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02d/%02d %02d:%02d", parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                      parts.tm_min);
    }
    return buffer;
}

char* trunc_string(char* text, int length) {
    static char buffer[4096];
    if (static_cast<int>(std::strlen(text)) < length) return text;
    // The cap of 4095 keeps one byte of the buffer for the terminator; a negative length gives an
    // empty text.
    if (length > 4095) length = 4095;
    if (length < 0) length = 0;
    std::memcpy(buffer, text, static_cast<size_t>(length));
    buffer[length] = '\0';
    return buffer;
}
