/*
 * Sends one torus machine query to the central manager and prints the machine it returns as a
 * summary row, a long listing, a base partition listing or a partition listing.
 * ProcessMesharaResourceInfo makes the request, sorts out the failures and picks the listing by
 * flags and long_format. The listings read the machine's lists through elementsOf and decide
 * through hasPartition whether an element shows its partition or "NONE". The summary row goes
 * through the shared dispRecs, whose widths must be settled before its header is printed, while
 * the other listings use fixed message formats.
 */
#include "commands/gnstatus/MesharaStatus.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/GnQueryMeshara.h"
#include "commands/common/CommandRoutines.h"
#include "commands/common/DisplayRecord.h"
#include "commands/gnstatus/StatusColumns.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "torus/MhMachine.h"
#include "trans/QueryParms.h"
#include "util/SimpleVector.h"
#include "util/cstr.h"

namespace {

constexpr int kListColumns = 4096;  // the widest line of a name list
constexpr int kMinimumCell = 13;    // the narrowest cell of the picture

// The text is passed as an argument and not as the format, so a percent sign in a name is printed
// as it stands.
void plain(const string& text) { dprintfx(1, "%s", text.c_str()); }

template <class T>
bool hasPartition(const T& e) {
    return !e._partition_id.empty() && e._partition_state != MH_PARTITION_FREE;
}

const char* trueFalse(int v) { return v ? "True" : "False"; }

// The partition type's text; a value the enumeration does not have is "UNKNOWN".
const char* partitionTypeText(int v) {
    // The range test comes before the cast, so enum_to_string is not handed a value below the
    // first or above the last enumerator named here.
    if (v < MH_PARTITION_HPC || v > MH_PARTITION_HTC_LINUX_SMP) return "UNKNOWN";
    return enum_to_string(static_cast<mh_partition_type_t>(v));
}

// The elements of a list of the picture, in order.
template <class T>
std::vector<T*> elementsOf(ContextList<T>& list) {
    // The vector holds plain pointers to elements that stay with the list, so it must not be used
    // after the list drops them. The cursor is local, which lets nested walks over different lists
    // run independently.
    std::vector<T*> out;
    typename UiList<T>::cursor_t c = nullptr;
    for (T* e = list._list.next(c); e; e = list._list.next(c)) out.push_back(e);
    return out;
}

// The partition state and id of an element, or "NONE" twice.
template <class T>
void partitionTexts(const T& e, const char*& state, const char*& id) {
    const bool has = hasPartition(e);
    state = has ? enum_to_string(e._partition_state) : "NONE";
    // The id points into the element's own string, so it is valid only while that element lives
    // and its id is unchanged.
    id = has ? e._partition_id.c_str() : "NONE";
}

void printConnection(MhPortConnection* pc) {
    const char *state, *id;
    partitionTexts(*pc, state, id);
    dprintfx(0x83, 15, 174, "      FromPort=%1$s ToPort=%2$s PartitionState=%3$-5s Partition=%4$s\n",
             enum_to_string(pc->_from_port), enum_to_string(pc->_to_port), state, id);
}

// The switch list of -b -l.
void printMachineSwitches(MhMachine& m) {
    dprintfx(0x83, 15, 167, "\t-- list of switches --\n");
    for (MhSwitch* sw : elementsOf(m._switch_list)) {
        dprintfx(0x83, 15, 169, "Switch ID: %1$s\n", sw->_id.c_str());
        dprintfx(0x83, 15, 170, "  Switch State: %1$s\n", enum_to_string(sw->_state));
        dprintfx(0x83, 15, 171, "  Base Partition: %1$s\n", sw->_bp_id.c_str());
        dprintfx(0x83, 15, 172, "  Switch Dimension: %1$s\n", enum_to_string(sw->_dimension));
        const std::vector<MhPortConnection*> connections = elementsOf(sw->_connection_list);
        dprintfx(0x83, 15, 173, "  Switch Connections: %s\n", connections.empty() ? "NONE" : "");
        for (MhPortConnection* pc : connections) printConnection(pc);
    }
}

// One line of a row of the picture: L blanks with the cell borders, each cell's text ending
// just before its right border (cut to the cell).
string pictureLine(const std::vector<const char*>& texts, int width) {
    const int cells = static_cast<int>(texts.size());
    // Neighbouring cells share a border, hence the one extra column. Two cells of width 13 make 27
    // characters with borders at 0, 13 and 26, and "R00" in the first cell fills columns 10 to 12.
    std::string line(static_cast<size_t>(width * cells + 1), ' ');
    for (int x = 0; x <= cells; ++x) line[static_cast<size_t>(x * width)] = '|';
    for (int x = 0; x < cells; ++x) {
        std::string t = texts[static_cast<size_t>(x)] ? texts[static_cast<size_t>(x)] : "";
        // A cell holds width - 1 characters; a longer text would overwrite the border on its left.
        // The end of the text is what gets cut.
        if (static_cast<int>(t.size()) > width - 1) t.resize(static_cast<size_t>(width - 1));
        line.replace(static_cast<size_t>((x + 1) * width) - t.size(), t.size(), t);
    }
    return string(line.c_str());
}

void printPicture(MhMachine& m) {
    const int X = m._size.x, Y = m._size.y, Z = m._size.z;
    // Without a positive size in each dimension there is no grid to draw, and the line lengths
    // computed below would make no sense.
    if (X <= 0 || Y <= 0 || Z <= 0) return;
    // The base partitions by their cells; one outside the grid has none.
    std::map<int64_t, MhBP*> grid;
    int longest = 0;
    for (MhBP* bp : elementsOf(m._bp_list)) {
        // The lengths are taken before the location test, so a base partition outside the grid can
        // still widen the cells.
        longest = std::max(longest, bp->_id.length());
        if (hasPartition(*bp)) longest = std::max(longest, bp->_partition_id.length());
        const Size3D& at = bp->_location;
        // The test also keeps the keys below unique: with X = 4, a location (4,0,0) would get key
        // 4, the same as (0,1,0).
        if (at.x < 0 || at.x >= X || at.y < 0 || at.y >= Y || at.z < 0 || at.z >= Z) continue;
        // The key counts along x, then y, then z, in 64 bits: with X = 4 and Y = 2, (1,1,2) gives
        // 1 + 4 + 16 = 21. If two base partitions claim one cell, the later in the list is shown.
        grid[at.x + int64_t(X) * at.y + int64_t(X) * Y * at.z] = bp;
    }
    // One of the three extra columns is the border and two are blanks before the longest id, so
    // ids are not cut: 16 characters give a width of 19. State texts are not measured and can be
    // cut by pictureLine.
    const int w = std::max(kMinimumCell, longest + 3);
    // This must equal the length pictureLine builds, or the rules and the cell rows would not line
    // up: 4 cells of width 13 give 53.
    const int L = w * X + 1;
    auto fill = [&](char edge, char inside) {
        std::string line(static_cast<size_t>(L), inside);
        line.front() = line.back() = edge;
        return string(line.c_str());
    };
    // Planes are printed from the highest z down and rows from the highest y down, so within a
    // plane the cell x = 0, y = 0 is at the bottom left.
    for (int z = Z - 1; z >= 0; --z) {
        string title;
        dprintfToBuf(title, 1, "Z = %d", z);
        dprintfx(1, "%s\n", title.c_str());
        dprintfx(1, "%s\n", std::string(static_cast<size_t>(title.length()), '=').c_str());
        dprintfx(1, "   %s\n", fill('+', '-').c_str());
        for (int y = Y - 1; y >= 0; --y) {
            // The three vectors borrow the base partitions' strings for this row only. Each x must
            // add one entry to all three, blank cells included, or later cells would shift to the
            // left.
            std::vector<const char*> ids, states, partitions;
            for (int x = 0; x < X; ++x) {
                auto found = grid.find(x + int64_t(X) * y + int64_t(X) * Y * z);
                MhBP* bp = found == grid.end() ? nullptr : found->second;
                if (!bp) {
                    ids.push_back("");
                    states.push_back("");
                    partitions.push_back("");
                    continue;
                }
                const bool has = hasPartition(*bp);
                ids.push_back(bp->_id.c_str());
                // A partition of its own takes precedence over the sub-divided mark, so "<sdb>"
                // and " * " appear only where hasPartition is false.
                states.push_back(has ? enum_to_string(bp->_partition_state)
                                     : bp->_sub_divided_busy ? "<sdb>" : "<none>");
                partitions.push_back(has ? bp->_partition_id.c_str() : bp->_sub_divided_busy ? " * " : "<none>");
            }
            dprintfx(1, "   %s\n", pictureLine(ids, w).c_str());
            // The row number and its blank take the same three columns as the indent of the other
            // lines, as long as y is below 100.
            dprintfx(1, "%2d %s\n", y, pictureLine(states, w).c_str());
            dprintfx(1, "   %s\n", pictureLine(partitions, w).c_str());
            // Row 0 is the last of the plane, so its rule closes the box with "+"; the rules
            // between rows keep "|" at the edges.
            dprintfx(1, "   %s\n", fill(y > 0 ? '|' : '+', '-').c_str());
        }
        plain("\n");
    }
}

// The node cards of a sub-divided-busy base partition without a partition.
void printNodeCards(MhBP& bp) {
    dprintfx(0x83, 15, 190, "  Node Card List:\n");
    for (MhNodeCard* nc : elementsOf(bp._node_card_list)) {
        // The partitions of such a card are found on its I/O nodes, so these are listed one by one
        // and the card's own partition texts are left out.
        if (nc->_sub_divided_busy) {
            dprintfx(0x83, 15, 237,
                     "    NodeCardId=%1$-8s NodeCardState=%2$-5s Quarter=%3$-2s SubDividedBusy=%4$s\n",
                     nc->_id.c_str(), enum_to_string(nc->_state), enum_to_string(nc->_quarter), "True");
            for (MhIONode* io : elementsOf(nc->_io_node_list)) {
                const char *state, *id;
                partitionTexts(*io, state, id);
                dprintfx(0x83, 15, 238,
                         "      IONodeId=%1$-8s IPAddress=%2$-15s PartitionState=%3$-5s Partition=%4$s\n",
                         io->_id.c_str(), io->_ip_address.c_str(), state, id);
            }
            continue;
        }
        const char *state, *id;
        partitionTexts(*nc, state, id);
        dprintfx(0x83, 15, 191,
                 "    NodeCardId=%1$-8s NodeCardState=%2$-5s Quarter=%3$-2s PartitionState=%4$-5s Partition=%5$s\n",
                 nc->_id.c_str(), enum_to_string(nc->_state), enum_to_string(nc->_quarter), state, id);
    }
}

// The switches of a large partition (wiring category only).
void printPartitionSwitches(MhPartition& p) {
    dprintfx(0x83, 15, 205, "  Switch List: \n");
    for (MhSwitch* sw : elementsOf(p._switches)) {
        dprintfx(0x83, 15, 169, "  Switch ID: %1$s\n", sw->_id.c_str());
        dprintfx(0x83, 15, 170, "    Switch State: %1$s\n", enum_to_string(sw->_state));
        dprintfx(0x83, 15, 171, "    Base Partition: %1$s\n", sw->_bp_id.c_str());
        dprintfx(0x83, 15, 172, "    Switch Dimension: %1$s\n", enum_to_string(sw->_dimension));
        dprintfx(0x83, 15, 173, "    Switch Connections:\n");
        for (MhPortConnection* pc : elementsOf(sw->_connection_list)) printConnection(pc);
    }
}

// A label of the catalogue followed by its list.
void printList(int number, const char* label, Vector<string>& items) {
    // FormatMhList takes a modifiable string, so the label needs a variable of its own.
    // Continuation lines are indented by the length of the catalogue's text, which need not be
    // that of the default label.
    string text(Printer::catgets(15, number, label));
    FormatMhList(items, text);
}

}  // namespace

int compareWires(MhWire* const* a, MhWire* const* b) {
    // The operands are swapped to sort partition ids in descending order. For a in "P1" and b
    // without a partition, "" compares below "P1", the result is negative and a comes first. Equal
    // ids fall through to the ascending wire id.
    if (int by = strcmpx((*b)->_partition_id.c_str(), (*a)->_partition_id.c_str())) return by;
    return strcmpx((*a)->_id.c_str(), (*b)->_id.c_str());
}

void ProcessMesharaResourceInfo(GnQueryMeshara* query, char** names, int flags, int long_format) {
    // The query object serves every cluster of the run: one selection each.
    query->parms().queryFlags = 0;
    query->parms().basePartitionList.clear();
    const int rc = query->setRequest(flags, names, 0, 0);
    if (rc < 0) {
        if (Cmd_Debug) dprintfx(3, "GnQueryMeshara::setRequest() failed. error code = %d\n", rc);
        InternalErrors();
    }
    int count = 0, err = 0;
    MhMachine* machine = query->getObjs(GN_CM, nullptr, &count, &err);
    // A machine with a count of 0, or no machine with err not negative or equal to GN_API_NONE,
    // means there is nothing to show. It is no failure, so the return code is left alone. Only
    // other negative codes without a machine reach the error branch below.
    if ((machine && count == 0) || (!machine && (err >= 0 || err == GN_API_NONE))) {
        dprintfx(0x83, 15, 5, "%1$s: There is currently no machine status to report.\n", MyName);
        return;
    }
    if (!machine) {
        if (err == GN_API_REFUSED)
            notAuthorized();
        else
            notReceived(activeCM);
        set_rc(1);
        gn_error(nullptr, 1);
        return;
    }
    // The flags are compared as whole values, and long_format counts only when neither listing was
    // asked for, so it does not alter -B or -P.
    if (flags == QueryParms::QUERY_MH_BASE_PARTITION)
        DisplayMesharaBasePartitions(machine, names);
    else if (flags == QueryParms::QUERY_MH_PARTITION)
        DisplayMesharaPartitions(machine);
    else if (long_format == 1)
        DisplayMesharaLongFormat(machine);
    else
        DisplayMesharaShortFormat(machine);
}

void DisplayMesharaShortFormat(MhMachine* machine) {
    // The column must take the machine name's width before the header is printed, or header and
    // row would be padded differently.
    if (W_option) resize_disp_rec(&dispRecs[10], machine->_name.c_str());
    string line, cell;
    // The lambda appends to the line by reference, so it serves both the header and the row once
    // line is emptied in between. Slot 10 is the first column and gets no blank before it.
    auto add = [&](int slot, const char* value, int right) {
        print_with_width(cell, &dispRecs[slot], value, right);
        if (slot > 10) line += " ";
        line += cell;
    };
    for (int slot = 10; slot <= 14; ++slot) {
        DISPLAY_RECORD* rec = &dispRecs[slot];
        const char* header = Printer::catgets(rec->msg_set, rec->msg_number, rec->header);
        resize_disp_rec(rec, header);
        add(slot, header, 0);
    }
    dprintfx(0x83, 15, 6, "%1$s\n", line.c_str());

    const Size3D &size = machine->_size, &bp = machine->_bp_size;
    string bps, cnodes, queued, running;
    dprintfToBuf(bps, 1, "%dx%dx%d", size.x, size.y, size.z);
    // The sizes are multiplied dimension by dimension: 4x2x2 base partitions of 8x8x8 nodes give
    // 32x16x16.
    dprintfToBuf(cnodes, 1, "%dx%dx%d", size.x * bp.x, size.y * bp.y, size.z * bp.z);
    dprintfToBuf(queued, 1, "%d", machine->_job_count);
    dprintfToBuf(running, 1, "%d", machine->_running_job_count);
    line = string();
    add(10, machine->_name.c_str(), 0);
    add(11, bps.c_str(), 0);
    add(12, cnodes.c_str(), 0);
    add(13, queued.c_str(), 1);
    add(14, running.c_str(), 1);
    dprintfx(0x83, 15, 6, "%1$s\n", line.c_str());
}

void DisplayMesharaLongFormat(MhMachine* machine) {
    const Size3D &size = machine->_size, &bp = machine->_bp_size;
    // Widening the first factor makes the whole product 64-bit, including the node count derived
    // from it: 4x2x2 gives 16 base partitions, and with 8x8x8 nodes each, 8192 compute nodes.
    const int64_t bps = int64_t(size.x) * size.y * size.z;
    dprintfx(0x83, 15, 162, "\tTotal Meshara Base Partitions  %1$d\n", static_cast<int>(bps));
    dprintfx(0x83, 15, 163, "\tTotal Meshara Compute Nodes    %1$d\n", static_cast<int>(bps * bp.x * bp.y * bp.z));
    dprintfx(0x83, 15, 164, "\tMachine Size in Base Partitons   X=%1$d Y=%2$d Z=%3$d\n", size.x, size.y, size.z);
    dprintfx(0x83, 15, 165, "\tMachine Size in Compute Nodes    X=%1$d Y=%2$d Z=%3$d\n", size.x * bp.x,
             size.y * bp.y, size.z * bp.z);
    plain("\n");
    dprintfx(0x83, 15, 166, "\t-- list of base partitions --\n");
    printPicture(*machine);
    if (dprintf_flag_is_set(D_WIRING)) {
        printMachineSwitches(*machine);
        plain("\n");
    }
    dprintfx(0x83, 15, 168, "\t-- list of wires --\n");
    // Pointers are collected and sorted here, so the order of the machine's own wire list does not
    // change.
    SimpleVector<MhWire*> wires(0, 5);
    for (MhWire* w : elementsOf(machine->_wire_list)) wires.insert(w);
    wires.qsort(0, wireCompare<MhWire*>);
    for (int i = 0; i < wires.size(); ++i) {
        MhWire* w = wires[i];
        const char *state, *id;
        partitionTexts(*w, state, id);
        dprintfx(0x83, 15, 175, "Wire Id: %1$s\n", w->_id.c_str());
        dprintfx(0x83, 15, 176, "  Wire State: %1$s\n", enum_to_string(w->_state));
        dprintfx(0x83, 15, 177, "  FromComponent=%1$s FromPort=%2$s\n", w->_from_component.c_str(),
                 enum_to_string(w->_from_port));
        dprintfx(0x83, 15, 178, "  ToComponent=%1$s ToPort=%2$s\n", w->_to_component.c_str(),
                 enum_to_string(w->_to_port));
        dprintfx(0x83, 15, 179, "  PartitionState=%1$s Partition=%2$s\n", state, id);
    }
}

void DisplayMesharaBasePartitions(MhMachine* machine, char**) {
    const std::vector<MhBP*> bps = elementsOf(machine->_bp_list);
    if (bps.empty()) {
        dprintfx(0x83, 15, 184, "%1$s: There is currently no base partition status to report.\n", MyName);
        return;
    }
    for (MhBP* bp : bps) {
        dprintfx(0x83, 15, 186, "Base Partition Id: %1$s\n", bp->_id.c_str());
        // The text is copied into a string so that the drained mark can be appended without
        // touching the enumeration's text.
        string state(enum_to_string(bp->_state));
        if (bp->_drained) state += " (drained) ";
        dprintfx(0x83, 15, 187, "  Base Partition State: %1$s\n", state.c_str());
        dprintfx(0x83, 15, 188, "  Location: (%1$d,%2$d,%3$d)\n", bp->_location.x, bp->_location.y,
                 bp->_location.z);
        string memory;
        // A negative amount is shown as "0 mb".
        dprintfToBuf(memory, 1, "%lld mb", static_cast<long long>(std::max<int64_t>(bp->get_real_memory(), 0)));
        dprintfx(0x83, 15, 208, "  C-node Memory: %1$s\n", memory.c_str());
        dprintfx(0x83, 15, 236, "  Number of IONodes: %1$d\n", bp->_io_node_count);
        dprintfx(0x83, 15, 189, "  Sub Divided Busy: %1$s\n", trueFalse(bp->_sub_divided_busy));
        // The order of the tests matters: a base partition with its own partition shows that one
        // even when it is sub-divided busy, and node cards appear only when it has none.
        if (hasPartition(*bp))
            dprintfx(0x83, 15, 179, "  PartitionState=%1$s Partition=%2$s\n", enum_to_string(bp->_partition_state),
                     bp->_partition_id.c_str());
        else if (bp->_sub_divided_busy)
            printNodeCards(*bp);
        else
            dprintfx(0x83, 15, 179, "  PartitionState=%1$s Partition=%2$s\n", "NONE", "NONE");
        plain("\n");
    }
}

void DisplayMesharaPartitions(MhMachine* machine) {
    const std::vector<MhPartition*> partitions = elementsOf(machine->_partition_list);
    if (partitions.empty()) {
        dprintfx(0x83, 15, 185, "%1$s: There is currently no partition status to report.\n", MyName);
        return;
    }
    // A machine named "MHL..." (any case) boots its partitions from the older images.
    const bool older = strncasecmp(machine->_name.c_str(), "MHL", 3) == 0;
    for (MhPartition* p : partitions) {
        dprintfx(0x83, 15, 192, "Partition Id: %1$s\n", p->_id.c_str());
        dprintfx(0x83, 15, 246, "  Partition Type: %s\n", partitionTypeText(p->_partition_type));
        dprintfx(0x83, 15, 193, "  Partition State: %1$s\n", enum_to_string(p->_state));
        dprintfx(0x83, 15, 194, "  Description: %1$s\n", p->_description.c_str());
        dprintfx(0x83, 15, 195, "  Owner: %1$s\n", p->_owner.c_str());
        printList(247, "  Users:", p->_users);
        dprintfx(0x83, 15, 196, "  Connection: %1$s\n", enum_to_string(p->_connection));
        dprintfx(0x83, 15, 209, "  Size: %1$d\n", p->_size);
        dprintfx(0x83, 15, 210, "  Shape: %1$dx%2$dx%3$d\n", p->_shape.x, p->_shape.y, p->_shape.z);
        dprintfx(0x83, 15, 236, "  Number of IONodes: %1$d\n", p->_ionode_count);
        // The same test picks the lines here and for the images below, so a machine shows either
        // the mode with three image names or the I/O node list with two.
        if (older)
            dprintfx(0x83, 15, 197, "  Mode: %1$s\n", enum_to_string(p->_node_mode));
        else
            printList(242, "  IONodes / Base Partition:", p->_ionode_names);
        dprintfx(0x83, 15, 198, "  MloaderImage: %1$s\n", p->_mloader_image.c_str());
        if (older) {
            dprintfx(0x83, 15, 199, "  MhrtsImage: %1$s\n", p->_blrts_image.c_str());
            dprintfx(0x83, 15, 200, "  LinuxImage: %1$s\n", p->_linux_image.c_str());
            dprintfx(0x83, 15, 201, "  RamDiskImage: %1$s\n", p->_ramdisk_image.c_str());
        } else {
            dprintfx(0x83, 15, 240, "  CnLoadImage: %1$s\n", p->_cnload_image.c_str());
            dprintfx(0x83, 15, 241, "  IoLoadImage: %1$s\n", p->_ioload_image.c_str());
        }
        dprintfx(0x83, 15, 202, "  Small Partitions: %1$s\n", trueFalse(p->_small));
        printList(203, "  Base Partition List:", p->_bp_ids);
        if (p->_small == 1) {
            printList(206, "  Node Card List:", p->_node_card_ids);
        } else {
            // Switches and wires are shown only for partitions that are not small, which list
            // their node cards instead. The wire lines need no test here because their categories
            // are passed to dprintfx.
            if (dprintf_flag_is_set(D_WIRING)) printPartitionSwitches(*p);
            dprintfx(D_ERROR | D_TORUS, "wireCount = %d\n", p->_wire_ids.size());
            for (int i = 0; i < p->_wire_ids.size(); ++i) dprintfx(D_ERROR | D_TORUS, "%s\n", p->_wire_ids[i].c_str());
        }
        plain("\n");
    }
}

void FormatMhList(Vector<string>& items, string& label) {
    string text = label + " ";
    // The items start after the label and one blank: "  Users:" has 8 characters, so the indent is
    // 9. An empty list prints just the label, the blank and the line end.
    const int indent = label.length() + 1;
    int column = indent;
    bool holds_item = false;
    for (int i = 0; i < items.size(); ++i) {
        const int n = items[i].length();
        // At column 4090 an item of 6 still fits, ending at 4096, while one of 7 moves to a new
        // line. Testing holds_item keeps a too wide first item beside its label instead of leaving
        // that line without items.
        if (column + n > kListColumns && holds_item) {
            text += "\n";
            text += string(std::string(static_cast<size_t>(indent), ' ').c_str());
            column = indent;
        }
        text += items[i];
        column += n;
        holds_item = true;
        // The separating blank is left out when the line is already full, so it cannot push the
        // line past the limit; the next item that is not empty then starts a new line.
        if (column <= kListColumns - 1) {
            text += " ";
            ++column;
        }
    }
    text += "\n";
    plain(text);
}
