// Boot, users and release of a torus partition that the control system holds
// (cm/model/cmMhPartition.h): each operation is one or a few control-system calls with its lines.


#include "cm/model/cmMhPartition.h"
#include "cm/torus/MhBridgeCalls.h"
#include "cm/torus/cmMhMachine.h"
#include "log/dprintf.h"

namespace {

// The control system's record of a partition, read by its id and given back when it goes. A
// record or datum that cannot be read is logged with the operation and the partition: the
// caller then answers 1 and changes nothing.
class ControlRecord {
public:
    // The id is held by reference, so the string must outlive this object; the callers pass the
    // partition's own `_id`. A failed read may still leave something in `record_`: it is given
    // back at once and the pointer nulled, because ok(), read() and get() all go by that pointer.
    ControlRecord(const char* fn, const string& id) : fn_(fn), id_(id) {
        if (int rc = mhbridge::getPartition(id.c_str(), &record_)) {
            dprintfx(D_ALWAYS,
                     "MH: ERROR in %s: Unable to read partition data from database (rm_get_partition(%s) rmrc=%d)\n",
                     fn, id.c_str(), rc);
            if (record_) mhbridge::freePartition(record_);
            record_ = nullptr;
        }
    }
    ~ControlRecord() {
        if (record_) mhbridge::freePartition(record_);
    }
    ControlRecord(const ControlRecord&) = delete;
    ControlRecord& operator=(const ControlRecord&) = delete;

    bool ok() const { return record_ != nullptr; }
    // The datum of the code; false with its line (`what` names it) when it cannot be read.
    bool read(int code, void* out, const char* what) {
        if (!record_) return false;
        if (int rc = mhbridge::getData(record_, code, out)) {
            dprintfx(D_ALWAYS, "MH: ERROR in %s: Unable to read the %s of partition %s from the database (rc=%d)\n",
                     fn_, what, id_.c_str(), rc);
            return false;
        }
        return true;
    }
    // A datum read without a line (its failure is the caller's to tell).
    int get(int code, void* out) { return record_ ? mhbridge::getData(record_, code, out) : RM_ERR; }

private:
    const char* fn_;
    const string& id_;
    rm_partition* record_ = nullptr;
};

// The partition's state in the control system, read and converted; false with its line.
bool controlState(const char* fn, const string& id, mh_partition_state_t& state) {
    // `state` is written after both the record and its datum were read, so on false the caller's
    // starting value stands. The record goes back on return, which makes the answer a snapshot
    // that a later control-system call may find outdated.
    ControlRecord record(fn, id);
    int value = RM_PARTITION_NAV;
    if (!record.read(RM_PartitionState, &value, "state")) return false;
    state = rm_to_MhPartitionState_t(static_cast<rm_partition_state>(value));
    return true;
}

// Sets the three boot images: 0, or the sum of the codes.
int modifyImages(const string& id, const string& mloader, const string& cnload, const string& ioload) {
    // The sum has no short circuit: all three changes are sent even when one is refused, and the
    // caller learns that something failed but not which image.
    return mhbridge::modifyPartition(id.c_str(), RM_MODIFY_MloaderImg, mloader.c_str()) +
           mhbridge::modifyPartition(id.c_str(), RM_MODIFY_CnloadImg, cnload.c_str()) +
           mhbridge::modifyPartition(id.c_str(), RM_MODIFY_IoloadImg, ioload.c_str());
}

}  // namespace

// The call passes nothing but the id, so the partition must already be defined in the control
// system. After a refusal the definition is removed as well and the answer is ERROR whatever that
// removal returns; a retry therefore starts from the definition, not from the boot.
MhManager::return_codes cmMhPartition::createPartition() {
    dprintfx(D_FULLDEBUG, "MH: PT: Creating partition %s.\n", _id.c_str());
    const int rc = mhbridge::createPartition(_id.c_str());
    if (rc == 0) return MhManager::SUCCESS;
    dprintfx(D_ALWAYS, "MH: ERROR - pm_create_partition failed for partition %s, rc=%d\n", _id.c_str(), rc);
    // A partition whose boot was refused is not left defined.
    mhbridge::removePartition(_id.c_str());
    return MhManager::ERROR;
}

// The reusable mark goes down before the call and is not restored when the call fails, so a
// partition whose removal was attempted no longer carries it.
MhManager::return_codes cmMhPartition::removePartition() {
    _reusable = false;
    const int rc = mhbridge::removePartition(_id.c_str());
    if (rc == 0) {
        dprintfx(D_FULLDEBUG, "MH: PT: Partition %s has been removed.\n", _id.c_str());
        return MhManager::SUCCESS;
    }
    dprintfx(D_ALWAYS, "MH: ERROR - rm_remove_partition failed for partition %s, rc=%d\n", _id.c_str(), rc);
    return MhManager::ERROR;
}

// Compares two views of the state, `_state` and the one the control system reports now, and skips
// the call when both are FREE. With `_state` FREE but the control system still configuring, the
// partition is destroyed. Both successful ways out set `_freed` and leave `_state` alone. An
// unreadable state gives ERROR with the reusable mark already down.
MhManager::return_codes cmMhPartition::destroyPartition() {
    static const char* const fn = "MhManager::return_codes cmMhPartition::destroyPartition()";
    _reusable = false;
    mh_partition_state_t state = MH_PARTITION_NOT_AVAILABLE;
    if (!controlState(fn, _id, state)) return MhManager::ERROR;
    if (_state == MH_PARTITION_FREE && state == MH_PARTITION_FREE) {
        _freed = true;
        dprintfx(D_FULLDEBUG, "MH: PT: Partition %s is already free, no need to be destroyed.\n", _id.c_str());
        return MhManager::SUCCESS;
    }
    const int rc = mhbridge::destroyPartition(_id.c_str());
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR - pm_destroy_partition failed for partition %s, rc=%d\n", _id.c_str(), rc);
        return MhManager::ERROR;
    }
    dprintfx(D_FULLDEBUG, "MH: PT: Partition %s has been destroyed.\n", _id.c_str());
    _freed = true;
    return MhManager::SUCCESS;
}

// The control system is changed first, so after an ERROR `_owner` still holds the name it had
// before.
MhManager::return_codes cmMhPartition::setOwner(const string& name) {
    if (mhbridge::modifyPartition(_id.c_str(), RM_MODIFY_Owner, name.c_str()) != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: failure setting partition owner\n",
                 "MhManager::return_codes cmMhPartition::setOwner(const String&)");
        return MhManager::ERROR;
    }
    _owner = name;
    return MhManager::SUCCESS;
}

// The owner counts as a user even when absent from `_users`; addUser relies on this to send
// nothing for the owner.
bool cmMhPartition::userExists(const string& name) const {
    if (name == _owner) return true;
    for (int i = 0; i < _users.size(); ++i)
        if (_users[i] == name) return true;
    return false;
}

// A partition with neither owner nor users admits everyone, and so does one whose `_state` is
// FREE. Otherwise the name must be known: with owner "a" and users {"b"} on a booted partition,
// "b" gives true and "c" false.
bool cmMhPartition::checkUser(const string& name) const {
    if (_owner.empty() && _users.size() == 0) return true;
    if (_state == MH_PARTITION_FREE) return true;
    return userExists(name);
}

// The owner or a name already listed succeeds without a control-system call. A new name enters
// `_users` after the control system took it, so a failed call can be repeated without the name
// passing for a known user.
MhManager::return_codes cmMhPartition::addUser(const string& name) {
    if (userExists(name)) return MhManager::SUCCESS;
    dprintfx(D_FULLDEBUG, "MH: PT: Adding user %s to partition %s.\n", name.c_str(), _id.c_str());
    if (int rc = mhbridge::addPartUser(_id.c_str(), name.c_str())) {
        dprintfx(D_ALWAYS, "MH: ERROR - rm_add_part_user failed for user %s partition %s, rc=%d\n", name.c_str(),
                 _id.c_str(), rc);
        return MhManager::ERROR;
    }
    _users.insert(name);
    return MhManager::SUCCESS;
}

// An empty list stands for the owner alone. The entry "ALL" is passed over: {"ALL", "u1"} adds u1,
// and {"ALL"} adds nobody yet answers SUCCESS. The first refusal ends the loop, and users added
// before it stay.
MhManager::return_codes cmMhPartition::addStepUsers(const Vector<string>& users, const string& owner) {
    if (users.size() == 0) return addUser(owner);
    for (int i = 0; i < users.size(); ++i) {
        if (users[i] == "ALL") continue;
        if (addUser(users[i]) != MhManager::SUCCESS) return MhManager::ERROR;
    }
    return MhManager::SUCCESS;
}

// Replaces the listed users with `name`, unless checkUser already admits it. In that case nothing
// changes, so on a FREE partition the name is not added.
MhManager::return_codes cmMhPartition::setUser(const string& name) {
    if (checkUser(name)) return MhManager::SUCCESS;
    for (int i = 0; i < _users.size(); ++i) {
        // This reference points into `_users`, so the list must stay untouched while the loop
        // runs; it is emptied further down, once the new user is in.
        const string& user = _users[i];
        dprintfx(D_FULLDEBUG, "MH: PT: Removing user %s from partition %s.\n", user.c_str(), _id.c_str());
        if (int rc = mhbridge::removePartUser(_id.c_str(), user.c_str()))
            dprintfx(D_ALWAYS, "MH: ERROR - rm_remove_part_user failed for user %s partition %s, rc=%d\n", user.c_str(),
                     _id.c_str(), rc);
    }
    dprintfx(D_FULLDEBUG, "MH: PT: Adding user %s to partition %s.\n", name.c_str(), _id.c_str());
    if (int rc = mhbridge::addPartUser(_id.c_str(), name.c_str())) {
        dprintfx(D_ALWAYS, "MH: ERROR - rm_add_part_user failed for user %s partition %s, rc=%d\n", name.c_str(),
                 _id.c_str(), rc);
        return MhManager::ERROR;
    }
    _users.clear();
    _users.insert(name);
    return MhManager::SUCCESS;
}

// Works from the control system's list rather than `_users`, so users this object does not know of
// are removed too. A refused removal returns before `_users` is cleared.
MhManager::return_codes cmMhPartition::ClearUsers() {
    static const char* const fn = "MhManager::return_codes cmMhPartition::ClearUsers()";
    ControlRecord record(fn, _id);
    int count = 0;
    if (!record.read(RM_PartitionUsersNum, &count, "number of users")) return MhManager::ERROR;
    // The control system's users, as far as their names can be read.
    for (int i = 0; i < count; ++i) {
        char* text = nullptr;
        // The record is read like a cursor: a count of 3 asks for the first user, then twice for
        // the next. The text is taken over before the result is tested, so the failing path
        // handles it too.
        const int got = record.get(i == 0 ? RM_PartitionFirstUser : RM_PartitionNextUser, &text);
        const string user = mhbridge::take(text);
        if (got != 0) break;
        dprintfx(D_FULLDEBUG, "MH: PT: Removing user %s from partition %s.\n", user.c_str(), _id.c_str());
        if (int rc = mhbridge::removePartUser(_id.c_str(), user.c_str())) {
            dprintfx(D_ALWAYS, "MH: ERROR - rm_remove_part_user failed for user %s partition %s, rc=%d\n", user.c_str(),
                     _id.c_str(), rc);
            return MhManager::ERROR;
        }
    }
    _users.clear();
    return MhManager::SUCCESS;
}

// The boot option is changed only while `_state` and the control system both say FREE. A type that
// has no boot letter is refused before anything is sent.
MhManager::return_codes cmMhPartition::setPartitionTypeForHTC(mh_partition_type_t type) {
    static const char* const fn = "MhManager::return_codes cmMhPartition::setPartitionTypeForHTC(mh_partition_type_t)";
    mh_partition_state_t state = MH_PARTITION_NOT_AVAILABLE;
    if (!controlState(fn, _id, state)) return MhManager::ERROR;
    if (_state != MH_PARTITION_FREE || state != MH_PARTITION_FREE) {
        dprintfx(D_ALWAYS, "MH: ERROR - Partition %s is not in FREE state\n", _id.c_str());
        return MhManager::ERROR;
    }
    const char* const letter = mhbridge::bootOptionOf(type);
    if (!letter) {
        dprintfx(D_ALWAYS, "MH: ERROR - The partition type value is invalid\n");
        return MhManager::ERROR;
    }
    const int rc = mhbridge::modifyPartition(_id.c_str(), RM_MODIFY_Options, letter);
    _partition_type = type;
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR - Failed to set partition type for partition %s\n", _id.c_str());
        return MhManager::ERROR;
    }
    dprintfx(D_ALWAYS, "MH: Set partition type for partition %s successfully\n", _id.c_str());
    return MhManager::SUCCESS;
}

// The images follow the boot option stored in the control system, not `_partition_type`, so a new
// type has to be set there first. The letter l, in either case, picks the Linux images; another
// option picks the machine's ordinary ones.
MhManager::return_codes cmMhPartition::SetImageForHTC() {
    static const char* const fn = "MhManager::return_codes cmMhPartition::SetImageForHTC()";
    char* text = nullptr;
    int got = RM_ERR;
    {
        ControlRecord record(fn, _id);
        if (!record.ok()) return MhManager::ERROR;
        got = record.get(RM_PartitionOptions, &text);
    }
    const string option = mhbridge::take(text);
    if (got != 0) {
        dprintfx(D_ALWAYS, "MH: %s: The rm_get_data_p can not get the partition boot option.\n", fn);
        return MhManager::ERROR;
    }
    const bool linuxMode = option.equalsNoCase("l");
    // The images come from the machine's bridge configuration.
    if (!_machine ||
        (linuxMode && (_machine->_linux_mode_mloader_image.empty() || _machine->_linux_mode_cn_load_image.empty() ||
                       _machine->_linux_mode_io_load_image.empty()))) {
        dprintfx(D_ALWAYS, "MH: %s: The bridge configuration file does not contain all required parameter.\n", fn);
        return MhManager::ERROR;
    }
    const string& mloader = linuxMode ? _machine->_linux_mode_mloader_image : _machine->_mloader_image;
    const string& cnload = linuxMode ? _machine->_linux_mode_cn_load_image : _machine->_cn_load_image;
    const string& ioload = linuxMode ? _machine->_linux_mode_io_load_image : _machine->_io_load_image;
    if (modifyImages(_id, mloader, cnload, ioload) != 0) {
        if (linuxMode)
            dprintfx(D_ALWAYS, "MH: ERROR in %s: failure setting partition boot images for LINUX_SMP mode.\n", fn);
        else
            dprintfx(D_ALWAYS, "MH: ERROR in %s: failure setting partition boot images for HTC mode\n", fn);
        return MhManager::ERROR;
    }
    // The members change after all three images were accepted, so an ERROR leaves their former
    // values.
    _mloader_image = mloader;
    _cnload_image = cnload;
    _ioload_image = ioload;
    return MhManager::SUCCESS;
}
