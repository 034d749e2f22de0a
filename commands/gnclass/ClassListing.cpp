/*
 * Builds and prints the class table from a shared set of column records. The records get their
 * default widths first; a mode 8 pass over the rows may then widen them, and
 * DisplayClassStdListing finally prints headers, separator and rows with the resulting widths.
 * Rows are heap records that own their texts and are freed as they are printed. The column
 * records, the -W flag and the quote-stripping buffer are globals without locking, so this code
 * suits a single thread.
 */
#include "commands/gnclass/ClassListing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/LimitFormat.h"

const char* MyName = "gnclass";
char** Selected_Classes = nullptr;
int Verbose = 0;
int W_option = 0;
int Cmd_Debug = 0;

DISPLAY_RECORD dispRecs[12];

namespace {

constexpr int64_t kNoLimit = 2147483647;

// The buffer RemoveQuotes hands out.
char* quotes_buffer = nullptr;
size_t quotes_length = 0;

// Negative limits read "undefined" and values from 2147483647 up read "unlimited"; only those
// between are formatted as a time.
string cpuText(int64_t value) {
    string text;
    if (value < 0) return string("undefined");
    if (value >= kNoLimit) return string("unlimited");
    return AbbreviatedTimeFormat(text, value);
}

// Negative counts show as 0. Without -W, 9999 is printed as it is and 10000 becomes "9999+", which
// still fits the five characters of the Free and Max columns.
string slotsText(int count) {
    if (count < 0) count = 0;
    if (!W_option && count > 9999) return string("9999+");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", count);
    return string(buf);
}

}  // namespace

// Entries i and i + 6 describe the same column. Call this before any widening, as it resets the
// records.
void init_default_disp_recs() {
    set_disp_rec(&dispRecs[0], "Name", 7, 64, 15);
    set_disp_rec(&dispRecs[1], "MaxJobCPU", 7, 65, 14);
    set_disp_rec(&dispRecs[2], "MaxProcCPU", 7, 67, 14);
    set_disp_rec(&dispRecs[3], "Free", 7, 69, 5);
    set_disp_rec(&dispRecs[4], "Max", 7, 71, 5);
    set_disp_rec(&dispRecs[5], "Description", 7, 73, -21);
    set_disp_rec(&dispRecs[6], " ", 7, 74, 15);
    set_disp_rec(&dispRecs[7], "d+hh:mm:ss", 7, 66, 14);
    set_disp_rec(&dispRecs[8], "d+hh:mm:ss", 7, 68, 14);
    set_disp_rec(&dispRecs[9], "Slots", 7, 70, 5);
    set_disp_rec(&dispRecs[10], "Slots", 7, 72, 5);
    set_disp_rec(&dispRecs[11], " ", 7, 74, -21);
}

// Text without a leading quote is returned as the caller's own pointer, not a copy. For "ab" in
// quotes, length is 4: the copy skips the first quote, copied is 3, and the quote at index 2
// becomes the terminator. A lone quote gives copied 0 and an empty text.
const char* RemoveQuotes(const char* text) {
    if (!text) return "";
    if (text[0] != '"') return text;
    const size_t length = std::strlen(text);
    if (length + 2 > quotes_length) {
        // The result goes to a separate pointer so that a failed realloc leaves the old buffer and
        // its recorded length usable.
        char* grown = static_cast<char*>(std::realloc(quotes_buffer, length + 2));
        if (!grown) return "";
        quotes_buffer = grown;
        quotes_length = length + 2;
    }
    std::memcpy(quotes_buffer, text + 1, length);  // the terminator comes along
    const size_t copied = length - 1;
    if (copied > 0 && quotes_buffer[copied - 1] == '"') quotes_buffer[copied - 1] = '\0';
    return quotes_buffer;
}

string FormatClassShortRecord(int mode, const char* name, int64_t job_cpu_limit, int64_t proc_cpu_limit, int free_slots,
                              int maximum_slots, const char* description) {
    if (!name) name = "";
    if (!description) description = "";
    string shown = std::strcmp(name, "data_stage") == 0 ? string("*") + name : string(name);
    // A 16-character name becomes its first 14 characters plus "-", 15 in all; a name of exactly
    // 15 stays whole. The comment below is cut the same way at 256.
    if (!W_option && std::strlen(name) > 15) shown = shown.substr(0, 14) + "-";
    string comment(description);
    if (!W_option && comment.length() > 256) comment = comment.substr(0, 255) + "-";
    const string free_text = slotsText(free_slots), max_text = slotsText(maximum_slots);
    // Measuring uses the same shortened texts that printing will, so widths and cells agree. The
    // CPU columns are not widened.
    if (mode == 8) {
        resize_disp_rec(&dispRecs[0], shown.c_str());
        resize_disp_rec(&dispRecs[3], free_text.c_str());
        resize_disp_rec(&dispRecs[4], max_text.c_str());
        resize_disp_rec(&dispRecs[5], comment.c_str());
        return string();
    }
    const string cells[] = {shown, cpuText(job_cpu_limit), cpuText(proc_cpu_limit), free_text, max_text, comment};
    string line, cell;
    for (int i = 0; i < 6; ++i) {
        print_with_width(cell, &dispRecs[i], cells[i].c_str(), i == 0 || i == 5 ? 0 : 1);
        if (i > 0) line += " ";
        line += cell;
    }
    return line;
}

// Both texts must be malloc memory, since the listing releases them with free. On a null return
// nothing was taken over and they remain the caller's.
CLASS_STD_RECORD* NewClassStdRecord(char* name, int64_t job_cpu_limit, int64_t proc_cpu_limit, int free_slots,
                                    int maximum_slots, char* description) {
    auto* r = static_cast<CLASS_STD_RECORD*>(std::calloc(1, sizeof(CLASS_STD_RECORD)));
    if (!r) return nullptr;
    r->name = name;
    r->job_cpu_limit = job_cpu_limit;
    r->proc_cpu_limit = proc_cpu_limit;
    r->free_slots = free_slots;
    r->maximum_slots = maximum_slots;
    r->description = description;
    return r;
}

void DisplayClassStdListing(SimpleVector<CLASS_STD_RECORD*>& rows) {
    // The second header line takes the widths the rows gave, before the first line widens its
    // columns for its own headers.
    for (int i = 0; i < 6; ++i) dispRecs[i + 6].width = dispRecs[i].width;
    string line, cell;
    for (int first : {0, 6}) {
        line = string();
        for (int i = first; i < first + 6; ++i) {
            DISPLAY_RECORD* rec = &dispRecs[i];
            const char* header = Printer::catgets(rec->msg_set, rec->msg_number, rec->header);
            // A catalog header may be longer than its column, so the first header line widens the
            // records before the separator and rows use them.
            if (first == 0) resize_disp_rec(rec, header);
            const int column = i - first;
            print_with_width(cell, rec, header, column == 0 || column == 5 ? 0 : 1);
            if (column > 0) line += " ";
            line += cell;
        }
        dprintfx(0x83, 7, 11, "%1$s\n", line.c_str());
    }
    const char* dash = Printer::catgets(7, 75, "-");
    line = string();
    for (int i = 0; i < 6; ++i) {
        print_separator(cell, &dispRecs[i], dash);
        if (i > 0) line += " ";
        line += cell;
    }
    dprintfx(0x83, 7, 11, "%1$s\n", line.c_str());
    for (int i = 0; i < rows.size(); ++i) {
        CLASS_STD_RECORD* r = rows[i];
        // Mode 4 selects the returned row. The unquoted description sits in the shared buffer, but
        // the line holds its own copy before the next row overwrites it.
        line = FormatClassShortRecord(4, r->name, r->job_cpu_limit, r->proc_cpu_limit, r->free_slots, r->maximum_slots,
                                      RemoveQuotes(r->description));
        dprintfx(0x83, 7, 11, "%1$s\n", line.c_str());
        std::free(r->name);
        std::free(r->description);
        std::free(r);
    }
    rows.clear();
}
