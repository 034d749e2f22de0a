#include "commands/gnq/ColumnTable.h"

#include <cstdint>

#include "util/cstr.h"

DISPLAY_RECORD dispRecs[kDispRecs];

const char* const user_format_names[kCategories + 1] = {
    "jn", "sn", "id", "o", "st", "dq", "dd", "dc", "dh", "cc", "p",  "is", "jt", "nh", "nw", "c",
    "gl", "gu", "a",  "h", "R",  "X",  "Xs", "Xk", "Xu", "Xf", "fj", "MH", "PT", "MB", "MS", nullptr,
};

// The last code is bit 31 (0x80000000).
const int user_format_codes[kCategories] = {
    0x1,       0x2,       0x4,       0x8,        0x10,       0x20,       0x40,      0x100,
    0x200,     0x400,     0x800,     0x1000,     0x2000,     0x4000,     0x8000,    0x10000,
    0x20000,   0x40000,   0x80000,   0x100000,   0x200000,   0x400000,   0x800000,  0x1000000,
    0x2000000, 0x4000000, 0x8000000, 0x10000000, 0x20000000, 0x40000000, INT32_MIN,
};

namespace {

struct Column {
    int index;
    const char* header;
    int msg_number;
    int width;
};

// Every record but 35, in index order.
const Column kColumns[] = {
    // the standard listing
    {0, "Id", 757, 24},
    {1, "Owner", 758, 10},
    {2, "Submitted", 759, 11},
    {3, "ST", 760, 2},
    {4, "PRI", 761, 3},
    {5, "Class", 762, 12},
    {6, "Running On", 763, -11},
    // the preemption listing
    {7, "Event", 827, 5},
    {8, "Time", 822, 11},
    {9, "Preemptor", 823, 64},
    {10, "Preemptor End", 824, 14},
    {11, "ST", 825, 2},
    // the extended listing
    {12, "Id", 757, 17},
    {13, "Owner", 758, 9},
    {14, "Submitted", 759, 11},
    {15, "ST", 760, 2},
    {16, "PRI", 761, 3},
    {17, "Class", 762, 8},
    {18, "Running On", 763, 10},
    {19, "Job CPU", 764, 13},
    // the torus listing
    {20, "Id", 757, 24},
    {21, "Owner", 758, 10},
    {22, "Submitted", 759, 11},
    {23, "GN", 765, 2},
    {24, "MH", 766, 2},
    {25, "PT", 767, 2},
    {26, "Partition", 768, -16},
    {27, "Size", 769, -6},
    // the categories of -f and -r
    {28, "Job Name", 147, 20},
    {29, "Step Name", 148, 20},
    {30, "Step Id", 149, 24},
    {31, "Owner", 150, 11},
    {32, "ST", 151, 2},
    {33, "Queue Date", 152, 11},
    {34, "Disp. Date", 153, 11},
    {36, "Comp. Date", 154, 11},
    {37, "Hold Until", 155, 11},
    {38, "CC", 156, 3},
    {39, "PRI", 157, 3},
    {40, "Im.Size", 158, 11},
    {41, "Type", 159, 4},
    {42, "NM", 160, 4},
    {43, "NW", 161, 4},
    {44, "Class", 162, 10},
    {45, "GN Group", 163, 10},
    {46, "Unix Group", 164, 10},
    {47, "Account", 165, 8},
    {48, "Running On", 166, 24},
    {49, "Reservation ID", 622, 24},
    {50, "Scheduling Cluster", 657, 18},
    {51, "Submitting Cluster", 658, 18},
    {52, "User Requested Cluster", 659, 24},
    {53, "Submitting User", 662, 18},
    {54, "Sending Cluster", 681, 18},
    {55, "Favored Job", 770, 11},
    {56, "MH", 766, 2},
    {57, "PT", 767, 2},
    {58, "Partition", 768, 16},
    {59, "Size", 769, -6},
};

}  // namespace

void init_default_disp_recs() {
    for (const Column& c : kColumns) set_disp_rec(&dispRecs[c.index], c.header, 14, c.msg_number, c.width);
}

DISPLAY_RECORD* category_disp_rec(int code) {
    const unsigned bits = static_cast<unsigned>(code);
    if (bits == 0 || (bits & (bits - 1)) != 0 || bits == 0x80) return nullptr;
    int b = 0;
    while ((bits >> b) != 1) ++b;
    return &dispRecs[kFirstCategoryRec + b];
}

int CheckUserFormat(char* name, int* chosen, int chosen_count, int* code) {
    for (int i = 0; user_format_names[i]; ++i) {
        if (strcmpx(name, user_format_names[i]) != 0) continue;
        *code = user_format_codes[i];
        for (int j = 0; j < chosen_count; ++j)
            if (chosen[j] == *code) return -2;
        return 0;
    }
    *code = -1;
    return -1;
}
