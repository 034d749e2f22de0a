/*
 * Moves a step's variables to and from a stream and applies torus changes to them. Plain fields go
 * through a static table of ids and members; the eighteen limits follow as separate entries, and
 * decoding tells the two apart by id range. Sixteen of the limits sit in a block made on demand:
 * const access reads shared starting values until then, non-const access makes the block. Code
 * that only looks at a limit should therefore go through a const reference, as encoding does here.
 */
#include "job/StepVars.h"

#include <cstdio>
#include <type_traits>
#include <vector>

#include "job/Job.h"
#include "stream/GnStream.h"
#include "util/OnDemand.h"
#include "util/cstr.h"


// Ids for the fields inside the three nested records; they lie above the record's own ids, which
// end at 42067.
enum : GN_Specification {
    SPEC_ENV_REF_INDEX = 42101,
    SPEC_ENV_REF_COUNT = 42102,
    SPEC_SIZE3D_X = 42111,
    SPEC_SIZE3D_Y = 42112,
    SPEC_SIZE3D_Z = 42113,
    SPEC_USER_DATA_VALUE = 42121,
    SPEC_USER_DATA_TEXT = 42122,
};

// The table is a function-local static, so it is built on the first call, even when that call
// comes from another file's static initialization.
const FieldTable<EnvRef>& EnvRef::fields() {
    static const FieldTable<EnvRef> t{
        {SPEC_ENV_REF_INDEX, "EnvRefIndex", &EnvRef::index},
        {SPEC_ENV_REF_COUNT, "EnvRefCount", &EnvRef::count},
    };
    return t;
}
// The comma expression calls fields() for its side effect, so the table is built during static
// initialization without waiting for a first use.
const bool EnvRef::_fields_registered = (EnvRef::fields(), true);

const FieldTable<Size3D>& Size3D::fields() {
    static const FieldTable<Size3D> t{
        {SPEC_SIZE3D_X, "Size3DX", &Size3D::x},
        {SPEC_SIZE3D_Y, "Size3DY", &Size3D::y},
        {SPEC_SIZE3D_Z, "Size3DZ", &Size3D::z},
    };
    return t;
}
const bool Size3D::_fields_registered = (Size3D::fields(), true);

const FieldTable<UserSpecifiedStepData>& UserSpecifiedStepData::fields() {
    static const FieldTable<UserSpecifiedStepData> t{
        {SPEC_USER_DATA_VALUE, "UserStepDataValue", &UserSpecifiedStepData::value},
        {SPEC_USER_DATA_TEXT, "UserStepDataText", &UserSpecifiedStepData::text},
    };
    return t;
}
const bool UserSpecifiedStepData::_fields_registered = (UserSpecifiedStepData::fields(), true);

namespace {
// Both ends are inclusive: 42034 to 42048 is fifteen ids, and 42049 belongs to neither limit
// range.
bool isLimitId(GN_Specification id) { return id >= SPEC_SV_LIMIT_FIRST && id <= SPEC_SV_LIMIT_LAST; }
bool isMoreLimitId(GN_Specification id) { return id >= SPEC_SV_MORE_LIMIT_FIRST && id <= SPEC_SV_MORE_LIMIT_LAST; }
}  // namespace

// The limits have no rows here; encode, decode and fetch handle their ids separately. A nested
// record's row uses a lambda that returns the member as a Context reference.
const FieldTable<StepVars>& StepVars::fields() {
    typedef FieldRow<StepVars>::object_t object_t;
    static const FieldTable<StepVars> t{
        {SPEC_SV_COMMENT, "Comment", &StepVars::comment},
        {SPEC_SV_CKPT_SETTING, "CheckpointSetting", &StepVars::ckpt_setting},
        {SPEC_SV_CLASS, "Class", &StepVars::class_name},
        {SPEC_SV_CKPT_DIR, "CheckpointDir", &StepVars::ckpt_dir},
        {SPEC_SV_CKPT_FILE, "CheckpointFile", &StepVars::ckpt_file},
        {SPEC_SV_SPARE5, "StepVarsSpare5", &StepVars::spare5},
        {SPEC_SV_NOTIFY_USER, "NotifyUser", &StepVars::notify_user},
        {SPEC_SV_ACCOUNT, "Account", &StepVars::account},
        {SPEC_SV_ENV_REF, "EnvRef", object_t([](StepVars& v) -> Context& { return v.env_ref; })},
        {SPEC_SV_SHELL, "Shell", &StepVars::shell},
        {SPEC_SV_IMAGE_SIZE, "ImageSize", &StepVars::image_size},
        {SPEC_SV_LARGE_PAGE, "LargePage", &StepVars::large_page},
        {SPEC_SV_INPUT, "Input", &StepVars::input},
        {SPEC_SV_OUTPUT, "Output", &StepVars::output},
        {SPEC_SV_ERROR, "Error", &StepVars::error},
        {SPEC_SV_IWD, "Iwd", &StepVars::iwd},
        {SPEC_SV_GROUP, "Group", &StepVars::group_name},
        {SPEC_SV_SMT, "Smt", &StepVars::smt},
        {SPEC_SV_CKPT_EXEC_DIR, "CheckpointExecDir", &StepVars::ckpt_exec_dir},
        {SPEC_SV_NOTIFICATION, "Notification", &StepVars::notification},
        {SPEC_SV_CLUSTER_OPTION, "ClusterOption", &StepVars::cluster_option},
        {SPEC_SV_DSTG_DEPENDENCY, "DstgDependency", &StepVars::dstg_dependency},
        {SPEC_SV_START_DATE, "StartDate", &StepVars::start_date},
        {SPEC_SV_PRIORITY, "UserPriority", &StepVars::priority},
        {SPEC_SV_TASK_TOTAL, "TotalTasks", &StepVars::task_total},
        {SPEC_SV_HOLD_UNTIL, "HoldUntil", &StepVars::hold_until},
        {SPEC_SV_BLOCKING, "Blocking", &StepVars::blocking},
        {SPEC_SV_BLOCKING_FACTOR, "BlockingFactor", &StepVars::blocking_factor},
        {SPEC_SV_SPARE17A, "StepVarsSpare17a", &StepVars::spare17a},
        {SPEC_SV_SPARE17B, "StepVarsSpare17b", &StepVars::spare17b},
        {SPEC_SV_SPARE17C, "StepVarsSpare17c", &StepVars::spare17c},
        {SPEC_SV_SPARE18, "StepVarsSpare18", &StepVars::spare18},
        {SPEC_SV_FLAGS, "StepVarsFlags", &StepVars::flags},
        {SPEC_SV_MH_SIZE, "MH_SIZE", &StepVars::mh_size},
        {SPEC_SV_MH_SHAPE, "MH_SHAPE", object_t([](StepVars& v) -> Context& { return v.mh_shape; })},
        {SPEC_SV_MH_CONNECTION, "MH_CONNECTION", &StepVars::mh_connection},
        {SPEC_SV_MH_PARTITION_TYPE, "MH_PARTITION_TYPE", &StepVars::mh_partition_type},
        {SPEC_SV_MH_PARTITION, "MH_PARTITION", &StepVars::mh_partition},
        {SPEC_SV_MH_REQUIREMENTS, "MH_REQUIREMENTS", &StepVars::mh_requirements},
        {SPEC_SV_MH_USER_LIST, "MH_USER_LIST", &StepVars::mh_user_list},
        {SPEC_SV_SPARE26, "StepVarsSpare26", &StepVars::spare26},
        {SPEC_SV_ENVIRONMENT, "Environment", &StepVars::environment},
        {SPEC_SV_RSET_MODE, "RsetMode", &StepVars::rset_mode},
        {SPEC_SV_USER_DATA, "UserStepData", object_t([](StepVars& v) -> Context& { return v.user_data; })},
        {SPEC_SV_HOLD, "Hold", &StepVars::hold},
        {SPEC_SV_DISK, "Disk", &StepVars::disk},
        {SPEC_SV_MACHINE_ORDER, "MachineOrder", &StepVars::machine_order},
        {SPEC_SV_CKPT_EXEC_DIR_SOURCE, "CheckpointExecDirSource", &StepVars::ckpt_exec_dir_source},
    };
    return t;
}

namespace {
// The limits travel as entries of their own, one id per slot; their names are registered
// once with the record's.
bool registerLimitNames() {
    // 42048 - 42034 + 1 gives 15 and 42067 - 42065 + 1 gives 3, so eighteen names are made,
    // StepVarsLimit0 to StepVarsLimit17.
    constexpr int kFixed = SPEC_SV_LIMIT_LAST - SPEC_SV_LIMIT_FIRST + 1;
    constexpr int kMore = SPEC_SV_MORE_LIMIT_LAST - SPEC_SV_MORE_LIMIT_FIRST + 1;
    // Static storage keeps the names valid after this function returns; the longest takes 16 of
    // the 24 bytes with its terminator.
    static char names[kFixed + kMore][24];
    for (int i = 0; i < kFixed + kMore; ++i) {
        std::snprintf(names[i], sizeof names[i], "StepVarsLimit%d", i);
        // The ids jump between the two ranges while the name numbers run on: i = 14 maps to 42048,
        // and i = 15 to 42065 + 15 - 15 = 42065.
        register_specification_name(i < kFixed ? SPEC_SV_LIMIT_FIRST + i : SPEC_SV_MORE_LIMIT_FIRST + i - kFixed,
                                    names[i]);
    }
    return true;
}
}  // namespace
const bool StepVars::_fields_registered = (StepVars::fields(), registerLimitNames());

StepVars::StepVars() = default;

// A record whose block was never made holds null here, and deleting null does nothing.
StepVars::~StepVars() { delete other_limits_.load(std::memory_order_acquire); }

StepVars::OtherLimits& StepVars::otherLimits() {
    return madeOnDemand(other_limits_, [] { return new OtherLimits; });
}

// A reference obtained before the block exists keeps pointing at the shared starting values, so
// fetch it again after a change instead of holding on to it.
const StepVars::OtherLimits& StepVars::otherLimitsRead() const {
    // Read only, never changed: what every record's block holds before it is made.
    static OtherLimits fresh;
    const OtherLimits* made = other_limits_.load(std::memory_order_acquire);
    return made ? *made : fresh;
}

namespace {
// Limit i of the fifteen from the block (or its fresh values) and the two wall-clock limits.
template <class Block, class Limit>
auto& limitIn(Block& block, Limit& wall_clock, Limit& requested, int i) {
    using L = std::conditional_t<std::is_const_v<Limit>, const GnLimit, GnLimit>;
    // The casts give every return the same type, which the deduced return type needs: the array
    // holds ProcessLimit, the other limits are GnLimit.
    if (i < StepVars::PROCESS_LIMITS) return static_cast<L&>(block.process[i]);
    // After the eleven process limits, index 11 is the checkpoint limit, 12 job CPU, 13 the
    // current wall clock and 14 the requested one.
    switch (i - StepVars::PROCESS_LIMITS) {
    case 0: return static_cast<L&>(block.ckpt);
    case 1: return static_cast<L&>(block.job_cpu);
    case 2: return static_cast<L&>(wall_clock);
    default: return static_cast<L&>(requested);
    }
}
}  // namespace

GnLimit& StepVars::limit(int i) {
    // Indexes 13 and 14 are answered before otherLimits() is called, because evaluating that
    // argument would make the block for limits that are not in it.
    if (i >= PROCESS_LIMITS + 2) return i == PROCESS_LIMITS + 2 ? wall_clock_ : requested_wall_clock_;
    return limitIn(otherLimits(), wall_clock_, requested_wall_clock_, i);
}

const GnLimit& StepVars::limit(int i) const {
    return limitIn(otherLimitsRead(), wall_clock_, requested_wall_clock_, i);
}

// The index goes straight into the array without a check: i must be 0 to 10 here, and 0 to 2 for
// moreProcessLimit.
ProcessLimit& StepVars::processLimit(int i) { return otherLimits().process[i]; }
const ProcessLimit& StepVars::processLimit(int i) const { return otherLimitsRead().process[i]; }
ProcessLimit& StepVars::moreProcessLimit(int i) { return otherLimits().more[i]; }
const ProcessLimit& StepVars::moreProcessLimit(int i) const { return otherLimitsRead().more[i]; }

GnLimit* StepVars::limitOf(GnLimit::resource kind) {
    // The kinds are looked up without making the block; only a limit found in it makes it.
    const StepVars& read = *this;
    // Both wall-clock limits start with the same kind, and the current one at index 13 comes
    // before the requested one at 14, so the scan returns the current one.
    for (int i = 0; i < PROCESS_LIMITS + STEP_LIMITS; ++i)
        if (read.limit(i).kind() == kind) return &limit(i);
    for (int i = 0; i < MORE_PROCESS_LIMITS; ++i)
        if (read.moreProcessLimit(i).kind() == kind) return &moreProcessLimit(i);
    return nullptr;
}

// The attributes are reset only if a partition was named, so requirements given without one
// survive a new size or shape. The test must come before the name is cleared.
void StepVars::dropTorusPartition() {
    if (!mh_partition.empty()) {
        mh_connection = MH_MESH;
        flags |= MH_ROTATE;
        mh_requirements = string();
    }
    mh_partition = string();
}

bool StepVars::requestTorusSize(int32_t size) {
    // Rejected before any member is written, which is what leaves the record unchanged on false.
    if (size < 1) return false;
    mh_size = size;
    mh_shape.x = mh_shape.y = mh_shape.z = 0;
    dropTorusPartition();
    return true;
}

// Parses into a local array, so a rejected text changes nothing. "4x2x1" sets x = 4, y = 2, z = 1
// and the size to 0; a zero in any position is refused.
bool StepVars::requestTorusShape(const char* text) {
    int n[3] = {0, 0, 0};
    if (parseDimension(text, n) != 3 || n[0] < 1 || n[1] < 1 || n[2] < 1) return false;
    mh_shape.x = n[0];
    mh_shape.y = n[1];
    mh_shape.z = n[2];
    mh_size = 0;
    dropTorusPartition();
    return true;
}

bool StepVars::requestTorusConnection(int32_t connection) {
    // The accepted values are 0, 1 and 3; 2 is not among them, so a plain range check would not
    // do.
    if (connection != MH_MESH && connection != MH_TORUS && connection != MH_PREFER_TORUS) return false;
    mh_connection = connection;
    return true;
}

// Unlike dropTorusPartition, this resets the attributes whether or not a partition was named
// before. A connection or requirements meant for the new partition must therefore be requested
// after this call.
bool StepVars::requestTorusPartition(const string& name) {
    if (name.empty()) return false;
    mh_partition = name;
    mh_size = 0;
    mh_shape.x = mh_shape.y = mh_shape.z = 0;
    mh_connection = MH_MESH;
    flags |= MH_ROTATE;
    mh_requirements = string();
    return true;
}

void StepVars::allowTorusRotation(int32_t value) {
    if (value != 0)
        flags |= MH_ROTATE;
    else
        flags &= ~static_cast<uint32_t>(MH_ROTATE);
}

bool StepVars::requestTorusRequirements(const string& text) {
    if (text.empty()) return false;
    mh_requirements = text;
    return true;
}

bool StepVars::requestTorusPartitionType(int32_t type) {
    // The unsigned cast covers both ends with one comparison: -1 becomes 4294967295 and fails like
    // 5 does.
    if (static_cast<uint32_t>(type) > 4) return false;
    mh_partition_type = type;
    return true;
}

bool StepVars::requestTorusUsers(const string& text) {
    if (text.empty()) return false;
    // The new users replace the old list; they are not added to it.
    mh_user_list.clear();
    // strtok_rx writes into the text it splits: a copy of it.
    std::vector<char> copy(text.c_str(), text.c_str() + text.length() + 1);
    char* save = nullptr;
    for (char* w = strtok_rx(copy.data(), " ", &save); w; w = strtok_rx(nullptr, " ", &save))
        mh_user_list.insert(string(w));
    return true;
}

// Goes through the non-const accessors, so an id other than the two wall-clock ones makes the
// block. For example, 42045 is slot 11, the checkpoint limit, and 42066 is slot 1 of the last
// three.
GnLimit* StepVars::limitOfId(GN_Specification id) {
    if (isLimitId(id)) return &limit(id - SPEC_SV_LIMIT_FIRST);
    if (isMoreLimitId(id)) return &moreProcessLimit(id - SPEC_SV_MORE_LIMIT_FIRST);
    return nullptr;
}

int StepVars::encode(GnStream& s) {
    // A job reply of the central manager leaves the environment out, as it leaves out the job
    // command file: environments carry tokens and passwords as often as command files do. (An
    // empty one travels as it is: the receiver reads no environment either way.)
    const bool hide = (s.routeFlag() >> 24) == Job::JOB_REPLY_FORM && environment.size() > 0;
    if (!Context::encode(s) || !fields().encode(*this, s, hide ? SPEC_SV_ENVIRONMENT : 0)) return 0;
    // A block never made travels as its fresh values, in the same entries.
    auto route_limit = [&s](GN_Specification id, const GnLimit& l) {
        int idv = id;
        return s.route(idv) && const_cast<GnLimit&>(l).route(s);
    };
    // The const reference selects the const accessors; calling limit(i) on the record itself would
    // make the block just by sending it.
    const StepVars& read = *this;
    for (int i = 0; i < PROCESS_LIMITS + STEP_LIMITS; ++i)
        if (!route_limit(SPEC_SV_LIMIT_FIRST + i, read.limit(i))) return 0;
    for (int i = 0; i < MORE_PROCESS_LIMITS; ++i)
        if (!route_limit(SPEC_SV_MORE_LIMIT_FIRST + i, read.moreProcessLimit(i))) return 0;
    return 1;
}

// Every encoded record carries all eighteen limits, so decoding straight into the slots would give
// each receiver a block. Entries equal to the starting values are therefore read and dropped.
int StepVars::decode(GN_Specification id, GnStream& s) {
    if (!isLimitId(id) && !isMoreLimitId(id)) return FieldContext::decode(id, s);
    const int slot = isLimitId(id) ? id - SPEC_SV_LIMIT_FIRST : id - SPEC_SV_MORE_LIMIT_FIRST;
    // Slots 0 to 12 live in the block; 13 and 14 are the wall-clock limits held in the record
    // itself.
    const bool inBlock = isMoreLimitId(id) || slot < PROCESS_LIMITS + 2;
    // With no block to avoid making, the entry is decoded in place. This also applies to the
    // entries that follow one that made the block.
    if (!inBlock || holdsOtherLimits()) {
        Element* target = limitOfId(id);
        return Element::route_decode(s, target);
    }
    // Into a fresh limit of the slot first: the block is made only for a value other than the
    // fresh one.
    const StepVars& read = *this;
    // No block exists on this path, so this refers to the shared starting values and must only be
    // compared with, not written.
    const GnLimit& fresh = isMoreLimitId(id) ? read.moreProcessLimit(slot) : read.limit(slot);
    ProcessLimit asProcess(fresh.kind());
    GnLimit asStep(fresh.kind());
    // The temporary must have the same concrete type as the slot, so the slot's sub_type picks
    // between the two candidates.
    GnLimit& got = fresh.sub_type() == GN_PROCESS_LIMIT ? static_cast<GnLimit&>(asProcess) : asStep;
    Element* target = &got;
    // A failed read ends here with the record's limits untouched, since only the temporary was
    // written.
    if (!Element::route_decode(s, target)) return 0;
    if (!got.sameValues(fresh)) limitOfId(id)->copyValues(got);
    return 1;
}

Element* StepVars::fetch(GN_Specification id) {
    // The caller gets a pointer it can write through, so fetching a limit held in the block makes
    // the block even if the caller only reads.
    if (Element* l = limitOfId(id)) return l;
    return FieldContext::fetch(id);
}
