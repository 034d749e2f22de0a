/*
 * Formats the cells of a listing: a record's signed width is turned into a printf conversion for
 * values and into a repeat count for separator lines. Widening a record first makes both follow
 * the new width.
 */
#include "commands/common/DisplayRecord.h"

#include <cstdint>
#include <cstdlib>

#include "log/dprintf.h"
#include "util/cstr.h"

namespace {

// Widened to 64 bits before the negation, because the lowest int has no positive counterpart in 32
// bits.
int64_t magnitude(int v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

}  // namespace

void set_disp_rec(DISPLAY_RECORD* rec, const char* header, int msg_set, int msg_number, int width) {
    rec->header = header;
    rec->msg_set = msg_set;
    rec->msg_number = msg_number;
    rec->width = width;
}

int resize_disp_rec(DISPLAY_RECORD* rec, int n) {
    const int64_t wanted = magnitude(n), have = magnitude(rec->width);
    // Width -8 with n 12 becomes -12; width 10 with n -4 stays 10.
    int64_t wide = wanted > have ? wanted : have;
    if (wide > INT32_MAX) wide = INT32_MAX;
    rec->width = static_cast<int>(rec->width < 0 ? -wide : wide);
    return rec->width;
}

int resize_disp_rec(DISPLAY_RECORD* rec, const char* text) { return resize_disp_rec(rec, strlenx(text)); }

void print_with_width(string& out, DISPLAY_RECORD* rec, const char* value, int right) {
    string format(right == 0 ? "%-" : "%");
    if (rec->width != 0) {
        string conversion;
        // Right 0 and width 8 build "%-8.8s", which pads and cuts; width -8 builds "%-8s", which
        // just pads.
        if (rec->width > 0)
            dprintfToBuf(conversion, 3, "%d.%ds", rec->width, rec->width);
        else
            dprintfToBuf(conversion, 3, "%llds", static_cast<long long>(magnitude(rec->width)));
        format += conversion;
    } else {
        format += "s";
    }
    dprintfToBuf(out, 3, format.c_str(), value ? value : "");
}

void print_separator(string& out, DISPLAY_RECORD* rec, const char* piece) {
    out.clear();
    const int64_t times = magnitude(rec->width);
    for (int64_t i = 0; i < (times > 1 ? times : 1); ++i) out += piece;
}

void NewLine() { dprintfx(0x83, 15, 6, "%1$s\n", ""); }
