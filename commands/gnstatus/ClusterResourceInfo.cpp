/*
 * Prints the floating consumable resources of a cluster as a table. ProcessClusterResourceInfo
 * walks the resources with a first and a next query, copies each into a heap row, marks and
 * shortens its name, sorts the rows and then prints header, separator and rows. Column widths live
 * in the shared dispRecs, which are reset before they are resized, and the widths must be final
 * before the separator and rows are printed. Since the whole set is read first, a failed read
 * leaves no partial table.
 */
#include "commands/gnstatus/ClusterResourceInfo.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "api/QueryCalls.h"
#include "commands/common/CommandRoutines.h"
#include "commands/common/DisplayRecord.h"
#include "commands/gnstatus/StatusColumns.h"
#include "config/GnCluster.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/cstr.h"

namespace {

constexpr int kNameSlot = 17;
constexpr int kAvailableSlot = 18;
constexpr int kTotalSlot = 19;
constexpr int kNameWidth = 30;
constexpr long long kLargeTotal = 10000000000000LL;

// One row; the name first, as Comp_CLUSTER_RES reads it.
struct ClusterResource {
    // Owned by the row and released with free, like the row itself, which comes from calloc.
    char* name;
    unsigned long long total;
    unsigned long long available;
};

void freeRows(std::vector<ClusterResource*>& rows) {
    for (ClusterResource* r : rows) {
        std::free(r->name);
        std::free(r);
    }
    rows.clear();
}

void printLine(const string& line) { dprintfx(0x83, 15, 6, "%1$s\n", line.c_str()); }

// The name as the listing shows it: at most 30 characters unless -W, "*" for one not listed.
char* markedName(char* name, bool listed) {
    // Takes over name, frees it and returns a new copy for the row to own.
    const string n(name);
    string shown = n;
    if (listed) {
        // A listed name of exactly 30 characters stays whole; one of 31 becomes its first 29 and
        // "-".
        if (n.length() > kNameWidth && !W_option) shown = n.substr(0, kNameWidth - 1) + "-";
    } else if (n.length() < kNameWidth || W_option) {
        // The test is strict because the star needs a place: 29 characters and "*" fill the 30.
        shown = n + "*";
    } else {
        // An unlisted name of 30 or more keeps 28 characters, and "-*" brings it to 30.
        shown = n.substr(0, kNameWidth - 2) + "-*";
    }
    std::free(name);
    char* copy = strdupx(shown.c_str());
    if (!copy) OutOfMemory();
    return copy;
}

}  // namespace

void ProcessClusterResourceInfo(GnCluster* cluster) {
    // Gives scheduleBy something to refer to when there is no cluster; it lives until the function
    // returns.
    Vector<string> empty(0, 5);
    const Vector<string>& scheduleBy = cluster ? cluster->consumable_resources : empty;
    std::vector<ClusterResource*> rows;
    bool not_listed = false;
    Element* resource = nullptr;
    // Without a cluster resource stays null, and the message for no resources follows.
    if (cluster) gn_get_data(cluster, GnCluster::QUERY_FIRST_FLOATING_RESOURCE, &resource);
    while (resource) {
        auto* row = static_cast<ClusterResource*>(std::calloc(1, sizeof(ClusterResource)));
        if (!row) OutOfMemory();
        long long total = 0, available = 0;
        const bool read = gn_get_data(resource, GnResource::QUERY_NAME, &row->name) == 0 && row->name &&
                          gn_get_data(resource, GnResource::QUERY_TOTAL, &total) == 0 &&
                          gn_get_data(resource, GnResource::QUERY_AVAILABLE, &available) == 0;
        if (!read) {
            // This row is not in rows yet, so freeRows would miss it. calloc left its name null,
            // which free accepts if the name was never read.
            std::free(row->name);
            std::free(row);
            freeRows(rows);
            dprintfx(0x83, 15, 109,
                     "%1$s: 2512-300 Program encountered an error while processing data received from the central "
                     "manager.\n",
                     MyName);
            set_rc(1);
            return;
        }
        // Must come before markedName, which may cut the name or add a star that the list does not
        // have.
        const bool listed = scheduleBy.find(string(row->name), CmpNoCase) != 0;
        if (!listed) not_listed = true;
        row->name = markedName(row->name, listed);
        row->total = static_cast<unsigned long long>(total);
        row->available = static_cast<unsigned long long>(available);
        rows.push_back(row);
        // Cleared first, so a next query that sets nothing ends the loop instead of repeating this
        // resource.
        resource = nullptr;
        gn_get_data(cluster, GnCluster::QUERY_NEXT_FLOATING_RESOURCE, &resource);
    }
    if (rows.empty()) {
        dprintfx(0x83, 15, 106, "%1$s: No floating consumable resource is defined in this Gantrel cluster.\n", MyName);
        return;
    }
    // The test is strict: a total of exactly 10000000000000 does not set the flag, one more does.
    for (ClusterResource* r : rows)
        if (static_cast<long long>(r->total) > kLargeTotal) F_resource_larger = 1;
    // The array holds row pointers, so the comparator gets pointers to those and follows one level
    // first.
    std::qsort(rows.data(), rows.size(), sizeof(ClusterResource*), [](const void* a, const void* b) {
        return Comp_CLUSTER_RES(*static_cast<const ClusterResource* const*>(a),
                                *static_cast<const ClusterResource* const*>(b));
    });

    init_default_disp_recs();
    DISPLAY_RECORD* name = &dispRecs[kNameSlot];
    DISPLAY_RECORD* cols[] = {name, &dispRecs[kAvailableSlot], &dispRecs[kTotalSlot]};
    // With -W names are not cut, so the column grows to the longest; otherwise markedName has kept
    // them to 30.
    if (W_option)
        for (ClusterResource* r : rows) resize_disp_rec(name, r->name);

    string line, cell;
    for (DISPLAY_RECORD* rec : cols) {
        const char* header = Printer::catgets(rec->msg_set, rec->msg_number, rec->header);
        resize_disp_rec(rec, header);
        print_with_width(cell, rec, header, 0);
        if (rec != name) line += " ";
        line += cell;
    }
    printLine(line);
    line = string();
    const char* dash = Printer::catgets(15, 212, "-");
    for (DISPLAY_RECORD* rec : cols) {
        print_separator(cell, rec, dash);
        if (rec != name) line += " ";
        line += cell;
    }
    printLine(line);
    for (ClusterResource* r : rows) {
        string available, total;
        dprintfToBuf(available, 3, "%-llu", r->available);
        dprintfToBuf(total, 3, "%-llu", r->total);
        print_with_width(cell, name, r->name ? r->name : "", 0);
        line = cell + " ";
        // An amount is never cut: a total of 10^13 has one digit more than its column.
        for (int c = 1; c <= 2; ++c) {
            // A copy, so the changed sign of the width does not reach dispRecs; a width of 0 or
            // less is left as it is.
            DISPLAY_RECORD uncut = *cols[c];
            if (uncut.width > 0) uncut.width = -uncut.width;
            print_with_width(cell, &uncut, (c == 1 ? available : total).c_str(), 0);
            line += cell;
            if (c == 1) line += " ";
        }
        printLine(line);
    }
    if (not_listed) {
        NewLine();
        dprintfx(0x83, 15, 110,
                 "Resources with \"*\" appended to their names are not in the SCHEDULE_BY_RESOURCES list.\n");
    }
    freeRows(rows);
}
