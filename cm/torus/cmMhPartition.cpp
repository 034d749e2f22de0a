// The members of the torus partition (cm/model/cmMhPartition.h): it is read from the control
// system and linked to the components of the machine model here.

#include "cm/model/cmMhPartition.h"

#include <algorithm>

#include "cm/model/cmMhBP.h"
#include "cm/torus/MhBridgeCalls.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"
#include "job/Step.h"
#include "log/dprintf.h"

namespace {

// The default names of the I/O nodes of a partition whose records list none, by its I/O sets
// per base partition: every node card (or every other, or every fourth) with its first I/O
// node, or with both.
std::vector<string> defaultIONodeNames(int psets) {
    // An I/O set count other than 4, 8, 16 or 32 gives an empty list. The step through the 16 node
    // cards is 16 / psets: 4 sets name N00-J00, N04-J00, N08-J00 and N12-J00, 8 sets name every
    // second card, and 32 sets name both slots of each card.
    std::vector<string> names;
    auto add = [&](int nodeCard, int slot) {
        char name[32];
        std::snprintf(name, sizeof name, "N%02d-J%02d", nodeCard, slot);
        names.push_back(string(name));
    };
    if (psets == 4 || psets == 8 || psets == 16)
        for (int nc = 0; nc < 16; nc += 16 / psets) add(nc, 0);
    else if (psets == 32)
        for (int nc = 0; nc < 16; ++nc) {
            add(nc, 0);
            add(nc, 1);
        }
    return names;
}

// The high-throughput type an options text stands for; 0 (HPC) for any other text.
int32_t partitionTypeOf(const string& options) {
    // The types are tried in the order of their numbers, both ends included, so a high-throughput
    // type numbered outside this range would be read back as HPC.
    for (int type = MH_PARTITION_HTC_SMP; type <= MH_PARTITION_HTC_LINUX_SMP; ++type)
        if (options == mhbridge::bootOptionOf(type)) return type;
    return MH_PARTITION_HPC;
}

// The own id of an I/O node of the node card: the control system names it by that id or as
// "<node card>-<I/O node>".
string ownIONodeId(const string& nodeCard, const string& id) {
    // On node card N04, "N04-J01" gives "J01", and "J01" comes back unchanged. The dash is part of
    // the prefix, so a card whose name merely begins another card's name does not match.
    const string prefix = nodeCard + "-";
    return id.startsWith(prefix.c_str()) ? id.substr(prefix.length()) : id;
}

}  // namespace

// Whatever it links it links to the machine's model as it is now.
cmMhPartition::cmMhPartition(cmMhMachine* machine)
    : _machine(machine), _machine_generation(machine ? machine->generation : 0) {}

cmMhPartition::~cmMhPartition() = default;

// A ready partition still fails here while a job id or a step is set on it, when its description
// is not the manager's own (_owned), or when its type is a high-throughput one.
bool cmMhPartition::isReusable() const {
    return _state == MH_PARTITION_READY && _job_id.empty() && _owned && !_step && _reusable &&
           _partition_type == MH_PARTITION_HPC;
}

// Without a machine the image names keep what they held; owner, state, description, type and
// ownership are set in either case.
void cmMhPartition::setDefaultParameters() {
    _owner = "root";
    _state = MH_PARTITION_FREE;
    if (_machine) {
        _mloader_image = _machine->_mloader_image;
        _blrts_image = _machine->_mhrts_image;
        _linux_image = _machine->_linux_image;
        _ramdisk_image = _machine->_ramdisk_image;
        _cnload_image = _machine->_cn_load_image;
        _ioload_image = _machine->_io_load_image;
    }
    // initResources() compares the description it reads with this same text to set _owned, so a
    // partition made with another text would not be recognised as owned after a reload.
    _description = gn_mh_partition;
    _partition_type = MH_PARTITION_HPC;
    if (_machine) {
        _linux_mloader_image = _machine->_linux_mode_mloader_image;
        _linux_cnload_image = _machine->_linux_mode_cn_load_image;
        _linux_ioload_image = _machine->_linux_mode_io_load_image;
    }
    _owned = true;
}

namespace {

// The links of a partition made from id lists: the components of the machine they name, with
// the ids of those found. A large partition's node-card ids are looked up in each of its base
// partitions, and the I/O-node names ("<node card>-<I/O node>") of a node card in it. The first
// id the machine lacks ends the linking with its line, naming `who`.
struct ComponentLinks {
    // Each id is inserted together with its pointer, so a list and its vector agree position by
    // position, also when the linking ends early.
    Vector<string> wireIds, bpIds, nodeCardIds, ionodeNames;
    std::vector<cmMhWire*> wires;
    std::vector<cmMhBP*> bps;
    std::vector<cmMhNodeCard*> nodeCards;
    std::vector<cmMhIONode*> ionodes;

    // Node cards are found through their base partition and I/O nodes through their node card,
    // hence the nesting. The results gather in this object and `ids` is only read, so a partition
    // can pass itself and decide afterwards what to keep. On false, whatever was linked before the
    // missing id is still here.
    bool link(cmMhMachine& machine, const char* who, const MhPartition& ids) {
        for (int i = 0; i < ids._wire_ids.size(); ++i) {
            const string& id = ids._wire_ids[i];
            cmMhWire** w = machine.wireHash.find(id);
            if (!w) {
                dprintfx(D_ALWAYS, "%s ERROR: wire \"%s\" not found in mh_mach\n", who, id.c_str());
                return false;
            }
            wireIds.insert((*w)->_id);
            wires.push_back(*w);
        }
        for (int i = 0; i < ids._bp_ids.size(); ++i) {
            const string& id = ids._bp_ids[i];
            cmMhBP** b = machine.bpHash.find(id);
            if (!b) {
                dprintfx(D_ALWAYS, "%s ERROR: bp \"%s\" not found in mh_mach\n", who, id.c_str());
                return false;
            }
            cmMhBP* bp = *b;
            bpIds.insert(bp->_id);
            bps.push_back(bp);
            // A partition without node-card ids does not enter this loop, so its I/O-node names,
            // such as the default ones, are not looked up and link nothing.
            for (int k = 0; k < ids._node_card_ids.size(); ++k) {
                const string& ncId = ids._node_card_ids[k];
                cmMhNodeCard** n = bp->nodeCardsByName.find(ncId);
                if (!n) {
                    dprintfx(D_ALWAYS, "%s ERROR: nc \"%s\" not found in bp \"%s\" of mh_mach\n", who, ncId.c_str(),
                             bp->_id.c_str());
                    return false;
                }
                cmMhNodeCard* nc = *n;
                nodeCardIds.insert(nc->_id);
                nodeCards.push_back(nc);
                // The names are "<node card>-<I/O node>": those of this node card are its I/O
                // nodes.
                const string prefix = nc->_id + "-";
                for (int j = 0; j < ids._ionode_names.size(); ++j) {
                    const string& name = ids._ionode_names[j];
                    // With the dash in the prefix, card N04 takes "N04-J00" and leaves "N05-J00"
                    // to its own card. A name that belongs to no listed card is passed over
                    // without an error.
                    if (!name.startsWith(prefix.c_str())) continue;
                    cmMhIONode* io = nc->findIONode(name);
                    if (!io) {
                        dprintfx(D_ALWAYS, "%s ERROR: IONode \"%s\" not found in NC \"%s\" of mh_mach\n", who,
                                 name.c_str(), nc->_id.c_str());
                        return false;
                    }
                    ionodeNames.insert(name);
                    ionodes.push_back(io);
                }
            }
        }
        return true;
    }
};

}  // namespace

// Answers 1 when everything was linked and copied and 0 otherwise, the reverse of loadResources()
// and initResources(), where 0 is success.
int cmMhPartition::initializeFromMhPartition(MhPartition* source) {
    if (!_machine) {
        dprintfx(D_ALWAYS, "cmMhPartition::initializeFromMhPartition() ERROR: mh_mach == NULL\n");
        return 0;
    }
    // The number is noted together with the linking, because linksCurrent() accepts the pointers
    // only while the machine still carries the number they were made under.
    _machine_generation = _machine->generation;
    ComponentLinks links;
    const bool complete = links.link(*_machine, "cmMhPartition::initializeFromMhPartition()", *source);
    // What was linked up to a missing component stays.
    _wire_ids = links.wireIds;
    _bp_ids = links.bpIds;
    _node_card_ids = links.nodeCardIds;
    _ionode_names = links.ionodeNames;
    _wires.swap(links.wires);
    _bps.swap(links.bps);
    _node_cards.swap(links.nodeCards);
    _ionodes.swap(links.ionodes);
    // After a missing component only the generation, the id lists and the links have changed; the
    // id, state, images and _loaded keep their earlier values.
    if (!complete) return 0;
    // The description, ownership, users and switch records are not taken over from the source.
    _id = source->_id;
    _state = source->_state;
    _connection = source->_connection;
    _node_mode = source->_node_mode;
    _owner = source->_owner;
    _mloader_image = source->_mloader_image;
    _blrts_image = source->_blrts_image;
    _linux_image = source->_linux_image;
    _ramdisk_image = source->_ramdisk_image;
    _small = source->_small;
    _size = source->_size;
    _shape.x = source->_shape.x;
    _shape.y = source->_shape.y;
    _shape.z = source->_shape.z;
    _cnload_image = source->_cnload_image;
    _ioload_image = source->_ioload_image;
    _partition_type = source->_partition_type;
    _linux_mloader_image = source->_linux_mloader_image;
    _linux_cnload_image = source->_linux_cnload_image;
    _linux_ioload_image = source->_linux_ioload_image;
    _loaded = true;
    return 1;
}

// Only the numbers are compared and no linked pointer is followed, as the components may be gone
// once the machine was built again. A partition that links nothing has nothing to go stale, so it
// counts as current whatever the machine's number, and also without a machine.
bool cmMhPartition::linksCurrent() const {
    if (_bps.empty() && _wires.empty() && _node_cards.empty() && _ionodes.empty()) return true;
    return _machine && _machine_generation == _machine->generation;
}

// Looks the partition's own ids up again in the machine as it is now. The old vectors serve only
// for their sizes; their pointers may no longer be valid and are not followed. After a false
// answer linksCurrent() says true, since nothing is linked any more, so the caller has to act on
// this result.
bool cmMhPartition::relinkComponents() {
    ComponentLinks links;
    const bool complete = _machine && links.link(*_machine, "cmMhPartition::relinkComponents()", *this);
    // A list shorter than the links it had does not name them all: the partition cannot be
    // made whole again.
    const bool whole = complete && links.wires.size() == _wires.size() && links.bps.size() == _bps.size() &&
                       links.nodeCards.size() == _node_cards.size() && links.ionodes.size() == _ionodes.size();
    // The old pointers are dropped before the outcome is looked at, so a failure leaves none
    // behind. The id lists stay as they were.
    _wires.clear();
    _bps.clear();
    _node_cards.clear();
    _ionodes.clear();
    if (!whole) return false;
    _wires.swap(links.wires);
    _bps.swap(links.bps);
    _node_cards.swap(links.nodeCards);
    _ionodes.swap(links.ionodes);
    _machine_generation = _machine->generation;
    return true;
}

// The step is given ids and values but no component pointers, so what it holds does not depend on
// the generation of the machine model.
void cmMhPartition::describeOn(Step& step) const {
    step.mh_partition = _id;
    step.mh_partition_state = _state;
    step.mh_cnode_count = _size;
    step.mh_shape.x = _shape.x;
    step.mh_shape.y = _shape.y;
    step.mh_shape.z = _shape.z;
    step.mh_connection = _connection;
    step.mh_bp_list = _bp_ids;
    step.mh_node_cards = _node_card_ids;
    step.mh_ionodes = _ionode_names;
    step.mh_partition_type = _partition_type;
}

// Reads the partition named by _id afresh. 0, 1 when the control system gives no record, or the
// code of initResources(), after which the partition is left wiped or partly filled with _loaded
// false.
int cmMhPartition::loadResources() {
    static const char* const fn = "int cmMhPartition::loadResources()";
    rm_partition* record = nullptr;
    int rc = mhbridge::getPartition(_id.c_str(), &record);
    if (rc != 0) {
        dprintfx(D_ALWAYS,
                 "MH: ERROR in %s: Unable to read partition data from database (rm_get_partition(%s) rmrc=%d)\n", fn,
                 _id.c_str(), rc);
        // A record handed out in spite of the failure is given back here, because this return does
        // not reach the release below.
        if (record) mhbridge::freePartition(record);
        return 1;
    }
    // The old contents go only once the new record is in hand, so a failed fetch leaves the
    // partition unchanged. The wipe itself is needed because initResources() appends to the lists;
    // without it a reload would add every component a second time.
    wipeResources();
    rc = initResources(record);
    mhbridge::freePartition(record);
    return rc;
}

// Empties the lists and links and keeps the plain fields; loadResources() relies on _id staying,
// since the log lines and the fetch use it.
int cmMhPartition::wipeResources() {
    dprintfx(D_FULLDEBUG, "MH: PT: cmMhPartition::wipeResources() of partition %s\n", _id.c_str());
    _wire_ids.clear();
    _bp_ids.clear();
    _node_card_ids.clear();
    _ionode_names.clear();
    _users.clear();
    _bps.clear();
    _wires.clear();
    _node_cards.clear();
    _ionodes.clear();
    // The switch records were made for this partition and are destroyed with their list. The base
    // partitions, wires, node cards and I/O nodes above belong to the machine, so only the
    // pointers to them are dropped.
    UiList<MhSwitch>::cursor_t c = nullptr;
    _switches.destroy(c);
    _loaded = false;
    return 0;
}

// Fills an empty or wiped partition from a record that stays the caller's to free. A nonzero rc
// from one section keeps the following ones from starting. Without a machine the ids, names and
// switch records are still read, but nothing is linked and no size or shape is worked out.
int cmMhPartition::initResources(rm_partition* record) {
    static const char* const fn = "int cmMhPartition::initResources(rm_partition_t*)";
    char *id = nullptr, *owner = nullptr, *mloader = nullptr, *options = nullptr, *cnload = nullptr,
         *ioload = nullptr, *description = nullptr;
    int state = RM_PARTITION_NAV, connection = RM_NAV, psets = 0, bpCount = 0, switchCount = 0, ncCount = 0,
        userCount = 0;
    unsigned char small = 0;
    if (_machine) _machine_generation = _machine->generation;
    // Every field is read, in this order, also after one failed, so that the texts handed out
    // are all freed.
    int rc = 0;
    rc += mhbridge::getData(record, RM_PartitionID, &id);
    rc += mhbridge::getData(record, RM_PartitionState, &state);
    rc += mhbridge::getData(record, RM_PartitionConnection, &connection);
    rc += mhbridge::getData(record, RM_PartitionUserName, &owner);
    rc += mhbridge::getData(record, RM_PartitionSmall, &small);
    rc += mhbridge::getData(record, RM_PartitionMloaderImg, &mloader);
    rc += mhbridge::getData(record, RM_PartitionOptions, &options);
    rc += mhbridge::getData(record, RM_PartitionCnloadImg, &cnload);
    rc += mhbridge::getData(record, RM_PartitionIoloadImg, &ioload);
    rc += mhbridge::getData(record, RM_PartitionPsetsPerBP, &psets);
    rc += mhbridge::getData(record, RM_PartitionDescription, &description);
    rc += mhbridge::getData(record, RM_PartitionBPNum, &bpCount);
    rc += mhbridge::getData(record, RM_PartitionSwitchNum, &switchCount);
    rc += mhbridge::getData(record, RM_PartitionNodeCardNum, &ncCount);
    rc += mhbridge::getData(record, RM_PartitionUsersNum, &userCount);
    const string idText = mhbridge::take(id), ownerText = mhbridge::take(owner), mloaderText = mhbridge::take(mloader),
                 optionsText = mhbridge::take(options), cnloadText = mhbridge::take(cnload),
                 ioloadText = mhbridge::take(ioload), descriptionText = mhbridge::take(description);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: failure reading partition data\n", fn);
        return rc;
    }

    _id = idText;
    _state = rm_to_MhPartitionState_t(static_cast<rm_partition_state>(state));
    _connection = rm_to_MhConnection_t(static_cast<rm_connection_type>(connection));
    _owner = ownerText;
    _small = small;
    _mloader_image = mloaderText;
    // The record is not asked for these three images, so they are emptied; otherwise names from
    // setDefaultParameters() or an earlier copy would stay beside the freshly read ones.
    _blrts_image = "";
    _linux_image = "";
    _ramdisk_image = "";
    _cnload_image = cnloadText;
    _ioload_image = ioloadText;
    _description = descriptionText;
    _partition_type = partitionTypeOf(optionsText);
    // Ownership is decided by the description alone, and isReusable() depends on it.
    _owned = _description == gn_mh_partition;

    string usage;
    // Base partitions: the machine's, where it has them; the last one found is the one whose
    // node cards a small partition uses.
    cmMhBP* basePartition = nullptr;
    // The record is walked by a first/next pair, so entries can only be had in sequence, and a
    // failed step leaves the loop with its code in rc.
    for (int i = 0; rc == 0 && i < bpCount; ++i) {
        rm_BP* bp = nullptr;
        if ((rc = mhbridge::getData(record, i == 0 ? RM_PartitionFirstBP : RM_PartitionNextBP, &bp))) break;
        char* bpId = nullptr;
        int bpState = 0;
        rc = mhbridge::getData(bp, RM_BPID, &bpId);
        rc += mhbridge::getData(bp, RM_BPState, &bpState);
        const string bpText = mhbridge::take(bpId);
        if (rc) break;
        if (_machine) {
            // A base partition the machine lacks is logged and gets no link, but its id is still
            // listed. That alone does not fail the read; the check after the log line does so when
            // none at all was found.
            if (cmMhBP** found = _machine->bpHash.find(bpText)) {
                _bps.push_back(*found);
                basePartition = *found;
            } else {
                dprintfx(D_ALWAYS, "MH: ERROR in %s: bp \"%s\" not found in internal structs\n", fn, bpText.c_str());
            }
        }
        _bp_ids.insert(bpText);
        usage += bpText + " ";
    }

    // The partition's own switch records, with their port connections.
    for (int j = 0; rc == 0 && j < switchCount; ++j) {
        rm_switch* sw = nullptr;
        if ((rc = mhbridge::getData(record, j == 0 ? RM_PartitionFirstSwitch : RM_PartitionNextSwitch, &sw))) break;
        // Until it is inserted the new record belongs to this loop, which is why a failed read
        // deletes it; from then on the list owns it.
        cmMhSwitch* made = new cmMhSwitch;
        rc = made->initResources(sw);
        rc += made->updateResources(sw);
        if (rc) {
            delete made;
            break;
        }
        UiList<MhSwitch>::cursor_t c = nullptr;
        _switches.insert_last(made, c);
    }

    // The wires: those of the machine's switches that a connection of the partition's records
    // passes, each once.
    if (_machine && rc == 0) {
        // A wire runs between two switches and is listed as outgoing at one and incoming at the
        // other, so a partition using both would meet it twice. The search keeps the pointer and
        // id lists free of such repeats.
        auto take = [&](cmMhWire* w) {
            if (std::find(_wires.begin(), _wires.end(), w) != _wires.end()) return;
            _wires.push_back(w);
            _wire_ids.insert(w->_id);
            dprintfx(D_WIRING, "MH: PT: wire_id=%s\n", w->_id.c_str());
        };
        UiList<MhSwitch>::cursor_t c = nullptr;
        for (MhSwitch* own = _switches._list.next(c); own; own = _switches._list.next(c)) {
            // The partition's own record knows only port connections; the wires hang on the
            // machine's switch of the same id. A switch the machine lacks is logged and adds no
            // wires.
            cmMhSwitch** found = _machine->switchHash.find(own->_id);
            if (!found) {
                dprintfx(D_ALWAYS, "MH: ERROR in %s: switch \"%s\" of partition \"%s\" not found in internal structures!\n",
                         fn, own->_id.c_str(), _id.c_str());
                continue;
            }
            // A connection leads through the switch from its from-port to its to-port. An outgoing
            // wire is therefore used when it starts at a connection's to-port, and an incoming one
            // when it ends at a connection's from-port.
            auto passes = [own](bool out, cmMhWire* w) {
                UiList<MhPortConnection>::cursor_t pc = nullptr;
                for (MhPortConnection* k = own->_connection_list._list.next(pc); k;
                     k = own->_connection_list._list.next(pc))
                    if (out ? k->_to_port == w->_from_port : k->_from_port == w->_to_port) return true;
                return false;
            };
            for (cmMhWire* w : (*found)->outWires)
                if (passes(true, w)) take(w);
            for (cmMhWire* w : (*found)->inWires)
                if (passes(false, w)) take(w);
        }
    }

    // Node cards and the I/O nodes listed of each.
    int ioNodeTotal = 0;
    // The first id serves only the "Use:" text of the log line. The lookups go through
    // basePartition, and since node cards are accepted with exactly one base partition, both mean
    // the same one in a successful read.
    const string firstBP = _bp_ids.size() > 0 ? _bp_ids[0] : string();
    for (int k = 0; rc == 0 && k < ncCount; ++k) {
        rm_nodecard* nc = nullptr;
        if ((rc = mhbridge::getData(record, k == 0 ? RM_PartitionFirstNodeCard : RM_PartitionNextNodeCard, &nc))) break;
        char* ncId = nullptr;
        if ((rc = mhbridge::getData(nc, RM_NodeCardID, &ncId))) {
            mhbridge::take(ncId);
            break;
        }
        const string ncText = mhbridge::take(ncId);
        _node_card_ids.insert(ncText);
        usage += firstBP + "-" + ncText + " ";
        cmMhNodeCard* card = nullptr;
        // The failures of one card are summed apart from rc and added at the end of the pass. A
        // card missing from the model sets it to 1, so its counts are still read but its I/O nodes
        // are not, and the outer loop then ends.
        int ncRc = 0;
        if (_machine && basePartition) {
            if (cmMhNodeCard** found = basePartition->nodeCardsByName.find(ncText)) {
                card = *found;
                _node_cards.push_back(card);
            } else {
                dprintfx(D_ALWAYS, "MH: ERROR in %s: nodecard %s not found in BP %s\n", fn, ncText.c_str(),
                         basePartition->_id.c_str());
                ncRc += 1;
            }
        }
        // The first count is only logged. The second, the number of I/O nodes listed for this
        // partition, bounds the loop and feeds ioNodeTotal, from which a small partition's size
        // follows.
        int ioNodes = 0, listed = 0;
        ncRc += mhbridge::getData(nc, RM_NodeCardIONodes, &ioNodes);
        ncRc += mhbridge::getData(nc, RM_NodeCardIONodeNum, &listed);
        ioNodeTotal += listed;
        for (int j = 0; ncRc == 0 && j < listed; ++j) {
            rm_ionode* ion = nullptr;
            if ((ncRc = mhbridge::getData(nc, j == 0 ? RM_NodeCardFirstIONode : RM_NodeCardNextIONode, &ion))) break;
            if (!ion) continue;
            char* ionId = nullptr;
            if ((ncRc = mhbridge::getData(ion, RM_IONodeID, &ionId))) {
                mhbridge::take(ionId);
                break;
            }
            const string ionText = mhbridge::take(ionId);
            const string ownId = ownIONodeId(ncText, ionText);
            dprintfx(D_TORUS, "MH: PT: ionode_count=%d IONodes=%d IONodeNum=%d NC=%s ION=%s\n", ioNodeTotal, ioNodes,
                     listed, ncText.c_str(), ownId.c_str());
            // The name is put together again from the own id, so both forms the control system
            // uses end as "<node card>-<I/O node>", the form link() needs to match names to cards.
            const string name = ncText + "-" + ownId;
            _ionode_names.insert(name);
            usage += firstBP + "-" + name + " ";
            if (card) {
                if (cmMhIONode* io = card->findIONode(ownId)) {
                    _ionodes.push_back(io);
                    dprintfx(D_TORUS, "MH: PT: ION: %s added to partition %s\n", io->_full_name.c_str(), _id.c_str());
                } else {
                    dprintfx(D_ALWAYS, "MH: ERROR in %s: ION %s not found in NC %s\n", fn, ownId.c_str(),
                             card->_full_name.c_str());
                    ncRc += 1;
                }
            }
        }
        rc += ncRc;
    }

    // Users are read last, and only when everything before succeeded.
    for (int u = 0; rc == 0 && u < userCount; ++u) {
        char* user = nullptr;
        if ((rc = mhbridge::getData(record, u == 0 ? RM_PartitionFirstUser : RM_PartitionNextUser, &user))) {
            mhbridge::take(user);
            break;
        }
        _users.insert(mhbridge::take(user));
    }

    dprintfx(D_ALWAYS,
             "GN: MH: PT=%s small=%s GN's=%s ST=%s conn=%s mode=%s owner=%s psets/bp=%d BPNum=%d SwitchNum=%d NcNum=%d "
             "Use: %s\n",
             _id.c_str(), _small ? "T" : "F", _owned ? "T" : "F", enum_to_string(_state), enum_to_string(_connection),
             enum_to_string(_node_mode), _owner.c_str(), psets, bpCount, switchCount, ncCount, usage.c_str());

    // Node cards are looked up in a single base partition, so a record with node cards must name
    // exactly one. With a machine at hand, at least one base partition must also have been found,
    // which the shape below relies on when it takes the front of _bps.
    if ((ncCount > 0 && bpCount != 1) || (_machine && _bps.empty())) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: Partition %s has BPNum=%d and NodeCardNum=%d\n", fn, _id.c_str(), bpCount,
                 ncCount);
        rc += 1;
    }
    // The size and the I/O nodes are counted per base partition: a partition of no I/O sets, or
    // a machine of no compute nodes per base partition, has neither.
    const int cnodes = _machine ? _machine->_bp_size.x * _machine->_bp_size.y * _machine->_bp_size.z : 0;
    if (rc == 0 && _machine && (psets <= 0 || cnodes <= 0)) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: Partition %s has psets/bp=%d on BPs of %d c-nodes\n", fn, _id.c_str(),
                 psets, cnodes);
        rc += 1;
    }
    // Failures of all sections above meet here. _loaded is left as it was, false after a wipe,
    // while the lists may already hold part of the record.
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: failure reading partition data\n", fn);
        return rc;
    }

    _loaded = true;
    _in_control_system = true;
    // The ids and names are complete at this point; size, shape and I/O-node count need the
    // machine's dimensions and stay untouched.
    if (!_machine) return 0;
    if (_small) {
        // Each I/O node stands for cnodes / psets compute nodes: with 512 nodes, 16 sets and one
        // I/O node listed the size is 512 * 1 / 16 = 32. The multiplication comes first because 1
        // / 16 in integers would make it 0.
        _size = cnodes * ioNodeTotal / psets;
    } else {
        _size = static_cast<int32_t>(_bps.size()) * cnodes;
        const Size3D& first = _bps.front()->_location;
        // Each extent counts the base partitions on the line through the first one along that
        // axis, itself included, so none is below 1. For locations (0,0,0), (1,0,0), (0,1,0) and
        // (1,1,0) the shape is 2 x 2 x 1.
        int x = 0, y = 0, z = 0;
        for (cmMhBP* bp : _bps) {
            const Size3D& at = bp->_location;
            x += at.y == first.y && at.z == first.z;
            y += at.x == first.x && at.z == first.z;
            z += at.x == first.x && at.y == first.y;
        }
        _shape.x = x;
        _shape.y = y;
        _shape.z = z;
    }
    if (ioNodeTotal == 0) {
        // The count covers the whole partition: two base partitions of 512 nodes with 16 sets each
        // give 16 * 1024 / 512 = 32. The default names describe the node cards of one base
        // partition, so 16 are listed in that case, and no I/O node is linked for them.
        ioNodeTotal = psets * _size / cnodes;
        for (const string& name : defaultIONodeNames(psets)) _ionode_names.insert(name);
    }
    _ionode_count = ioNodeTotal;
    return 0;
}
