#ifndef GANTREL_JOB_STEPVARS_H
#define GANTREL_JOB_STEPVARS_H

// StepVars: a step's variables, as its job command file gave them (class, group, account,
// files, checkpointing, blocking, limits, torus requests, ...). The members are declared in the
// record's fixed order and the constructor gives each its fixed starting value; a fresh record
// is also what a reservation's placeholder step is given.

#include <atomic>
#include <cstdint>

#include "job/GnLimit.h"
#include "model/FieldTable.h"
#include "util/SparseString.h"
#include "util/Vector.h"

constexpr GN_Type GN_STEP_VARS = 181;
constexpr GN_Type GN_ENV_REF = 184;
constexpr GN_Type GN_SIZE3D = 185;
constexpr GN_Type GN_USER_STEP_DATA = 186;

// Where a step's environment is held: an index and a count, -1 and 0 when it has none.
class EnvRef : public FieldContext<EnvRef> {
public:
    GN_Type sub_type() const override { return GN_ENV_REF; }
    static const FieldTable<EnvRef>& fields();
    int32_t index = -1;
    int32_t count = 0;

private:
    static const bool _fields_registered;
};

// A torus shape in base partitions along x, y and z.
class Size3D : public FieldContext<Size3D> {
public:
    GN_Type sub_type() const override { return GN_SIZE3D; }
    static const FieldTable<Size3D>& fields();
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;

private:
    static const bool _fields_registered;
};

// Data the user attached to the step: a word and a text.
class UserSpecifiedStepData : public FieldContext<UserSpecifiedStepData> {
public:
    GN_Type sub_type() const override { return GN_USER_STEP_DATA; }
    static const FieldTable<UserSpecifiedStepData>& fields();
    int32_t value = 0;
    string text;

private:
    static const bool _fields_registered;
};

enum : GN_Specification {
    SPEC_SV_COMMENT = 42001,
    SPEC_SV_CKPT_SETTING = 42002,
    SPEC_SV_CLASS = 42003,
    SPEC_SV_CKPT_DIR = 42004,
    SPEC_SV_CKPT_FILE = 42005,
    SPEC_SV_SPARE5 = 42006,
    SPEC_SV_NOTIFY_USER = 42007,
    SPEC_SV_ACCOUNT = 42008,
    SPEC_SV_ENV_REF = 42009,
    SPEC_SV_SHELL = 42010,
    SPEC_SV_IMAGE_SIZE = 42011,
    SPEC_SV_LARGE_PAGE = 42012,
    SPEC_SV_INPUT = 42013,
    SPEC_SV_OUTPUT = 42014,
    SPEC_SV_ERROR = 42015,
    SPEC_SV_IWD = 42016,
    SPEC_SV_GROUP = 42017,
    SPEC_SV_SMT = 42018,
    SPEC_SV_CKPT_EXEC_DIR = 42019,
    SPEC_SV_NOTIFICATION = 42020,
    SPEC_SV_CLUSTER_OPTION = 42021,
    SPEC_SV_DSTG_DEPENDENCY = 42022,
    SPEC_SV_START_DATE = 42023,
    SPEC_SV_PRIORITY = 42024,
    SPEC_SV_TASK_TOTAL = 42025,
    SPEC_SV_HOLD_UNTIL = 42026,
    SPEC_SV_BLOCKING = 42027,
    SPEC_SV_BLOCKING_FACTOR = 42028,
    SPEC_SV_SPARE17A = 42029,
    SPEC_SV_SPARE17B = 42030,
    SPEC_SV_SPARE17C = 42031,
    SPEC_SV_SPARE18 = 42032,
    SPEC_SV_FLAGS = 42033,
    SPEC_SV_LIMIT_FIRST = 42034,  // 42034 .. 42048: the eleven process limits, then the four
    SPEC_SV_LIMIT_LAST = 42048,
    SPEC_SV_MH_SIZE = 42050,
    SPEC_SV_MH_SHAPE = 42051,
    SPEC_SV_MH_CONNECTION = 42052,
    SPEC_SV_MH_PARTITION_TYPE = 42053,
    SPEC_SV_MH_PARTITION = 42054,
    SPEC_SV_MH_REQUIREMENTS = 42055,
    SPEC_SV_MH_USER_LIST = 42056,
    SPEC_SV_SPARE26 = 42057,
    SPEC_SV_ENVIRONMENT = 42058,
    SPEC_SV_RSET_MODE = 42059,
    SPEC_SV_USER_DATA = 42060,
    SPEC_SV_HOLD = 42061,
    SPEC_SV_DISK = 42062,
    SPEC_SV_MACHINE_ORDER = 42063,
    SPEC_SV_CKPT_EXEC_DIR_SOURCE = 42064,
    SPEC_SV_MORE_LIMIT_FIRST = 42065,  // 42065 .. 42067: the three process limits added last
    SPEC_SV_MORE_LIMIT_LAST = 42067,
};

class StepVars : public FieldContext<StepVars> {
public:
    // Bits of the flags word.
    enum : uint32_t {
        RESTART = 0x1,  // the step is started again when its machine goes down
        RESTART_FROM_CKPT = 0x2,
        RESTART_SAME_NODES = 0x4,
        MH_ROTATE = 0x10,
        COSCHEDULE = 0x20,
        MPICH = 0x40,
        HALVEX = 0x100,
        SCALE_ACROSS = 0x200,
        // An application step with a data-staging dependency, and the inbound and outbound
        // staging steps.
        DSTG_APPLICATION = 0x400,
        DSTG_INBOUND = 0x800,
        DSTG_OUTBOUND = 0x1000,
        // This cluster's copy of a scale-across step distributed by another cluster (its job
        // maps came from there); such a step obtains no job key.
        SCALE_ACROSS_LOCAL_COPY = 0x2000,
    };
    // Checkpoint settings.
    enum : int32_t { CKPT_NOT_CHECKPOINTABLE = 2, CKPT_CHECKPOINTS = 3 };
    // Blocking: none, unlimited, or blocked by the blocking factor.
    enum : int32_t { BLOCKING_NONE = 0, BLOCKING_UNLIMITED = 1 };
    // Large-page settings.
    enum : int32_t { LARGE_PAGE_YES = 1, LARGE_PAGE_MANDATORY = 2 };
    // Torus connection requests.
    enum : int32_t { MH_MESH = 0, MH_TORUS = 1, MH_PREFER_TORUS = 3 };
    // The resource-set mode that enables the affinity check.
    enum : int32_t { RSET_AFFINITY = 2 };
    // Holds the job command file asked for.
    enum : int32_t { NO_HOLD = 0, USER_HOLD = 1, SYSTEM_HOLD = 2, USERSYS_HOLD = 3 };
    // Machine order: by the configured MACHPRIO, or by free CPUs.
    enum : int32_t { ORDER_MACHPRIO = 0, ORDER_CPUS = 1 };
    // Where the checkpoint execute directory came from.
    enum : int32_t { CKPT_EXEC_DIR_NOT_SET = 0, CKPT_EXEC_DIR_FROM_CONFIG = 1, CKPT_EXEC_DIR_FROM_JOB = 2 };

    static constexpr int PROCESS_LIMITS = 11;
    static constexpr int STEP_LIMITS = 4;
    static constexpr int MORE_PROCESS_LIMITS = 3;

    StepVars();
    ~StepVars() override;

    GN_Type sub_type() const override { return GN_STEP_VARS; }
    // The limits travel as entries of their own, one id per slot, after the table's fields.
    using Context::fetch;
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;
    Element* fetch(GN_Specification id) override;

    // The eleven process limits in their fixed order, then the four step limits (checkpoint
    // time, job CPU, the current wall-clock limit and the first-requested wall-clock limit).
    // Limit i (0 to 14) of the fifteen in record order.
    // The two wall-clock limits are held in the record; the others, which most steps leave as
    // they are, in a block made at the first call that may change one (any non-const access):
    // until then the const accessors read them as a fresh record has them.
    GnLimit& limit(int i);
    const GnLimit& limit(int i) const;
    // Process limit i of the eleven, and i of the three added last.
    ProcessLimit& processLimit(int i);
    const ProcessLimit& processLimit(int i) const;
    ProcessLimit& moreProcessLimit(int i);
    const ProcessLimit& moreProcessLimit(int i) const;
    GnLimit& wall_clock_limit() { return wall_clock_; }
    GnLimit& requested_wall_clock_limit() { return requested_wall_clock_; }
    GnLimit& ckpt_limit() { return limit(PROCESS_LIMITS); }
    // The first limit of that resource kind among all eighteen (for the wall clock: the current
    // limit); null for a kind the record does not hold.
    GnLimit* limitOf(GnLimit::resource kind);
    // Whether the block of the other limits has been made.
    bool holdsOtherLimits() const { return other_limits_.load(std::memory_order_acquire) != nullptr; }

    bool isSet(uint32_t bit) const { return (flags & bit) != 0; }

    // The torus request as a modify request changes it: the central manager's copy, then the
    // job-queue daemon's with the change passed on. A size, a shape and a partition's name are
    // alternatives: setting one clears the others. Each answers false, and leaves the record as
    // it was, for a value it does not take.
    // A size of at least one compute node: no shape, and the partition's attributes dropped.
    bool requestTorusSize(int32_t size);
    // A shape "XxYxZ" (parseDimension) of three numbers above 0: no size, and the partition's
    // attributes dropped.
    bool requestTorusShape(const char* text);
    // MH_MESH, MH_TORUS or MH_PREFER_TORUS.
    bool requestTorusConnection(int32_t connection);
    // An existing partition by its name (not empty): no size, no shape, the connection MH_MESH,
    // the rotate mark set and no requirements.
    bool requestTorusPartition(const string& name);
    // The rotate mark, set for any value but 0.
    void allowTorusRotation(int32_t value);
    // A requirements expression (not empty), kept as written.
    bool requestTorusRequirements(const string& text);
    // 0 HPC to 4 HTC_LINUX_SMP.
    bool requestTorusPartitionType(int32_t type);
    // The users who may share the partition: the words of the text (not empty) between blanks.
    bool requestTorusUsers(const string& text);

    // Members in the record's fixed order, with their starting values.
    SparseString comment;
    int32_t ckpt_setting = CKPT_NOT_CHECKPOINTABLE;
    SparseString ckpt_dir;
    SparseString ckpt_file;
    int32_t spare5 = 0;  // words and texts marked spare have no reader yet
    string notify_user;
    string class_name;
    string account;
    EnvRef env_ref;
    string shell;
    int64_t image_size = 0;  // kilobytes
    int32_t large_page = 0;
    string input;
    string output;
    string error;
    string iwd;
    string group_name;
    int32_t smt = 0;
    SparseString ckpt_exec_dir;
    int32_t notification = 3;  // 0 to 4
    SparseString cluster_option;  // "scale_across"
    SparseString dstg_dependency;
    int32_t start_date = 0;
    int32_t priority = 50;
    int32_t task_total = 0;
    int32_t hold_until = 0;
    int32_t blocking = BLOCKING_NONE;
    // Filled from the step's data before a scheduler reads it; kept non-zero so that a reader
    // that divides by it never divides by zero.
    int32_t blocking_factor = 1;
    int32_t spare17a = 0;
    int32_t spare17b = 0;
    int32_t spare17c = 0;
    SparseString spare18;
    uint32_t flags = MH_ROTATE;
    int32_t mh_size = 0;
    Size3D mh_shape;
    int32_t mh_connection = MH_MESH;
    int32_t mh_partition_type = 0;  // 0 to 4
    SparseString mh_partition;
    SparseString mh_requirements;
    Vector<string> mh_user_list{0, 5};  // the users who may share the partition; "ALL" for every user
    int32_t spare26 = 0;
    Vector<string> environment{0, 5};
    int32_t rset_mode = RSET_AFFINITY;
    UserSpecifiedStepData user_data;
    // Added after the record's fixed members.
    int32_t hold = NO_HOLD;
    int64_t disk = 0;  // kilobytes
    int32_t machine_order = ORDER_MACHPRIO;
    int32_t ckpt_exec_dir_source = CKPT_EXEC_DIR_NOT_SET;

    static const FieldTable<StepVars>& fields();

    // The limits other than the wall clock's: the eleven process limits, the checkpoint time and
    // job CPU limits, and the address space, locked memory and open files limits, which the
    // eleven lack.
    struct OtherLimits {
        ProcessLimit process[PROCESS_LIMITS]{
            ProcessLimit(GnLimit::LIMIT_CORE),     ProcessLimit(GnLimit::LIMIT_CPU),
            ProcessLimit(GnLimit::LIMIT_DATA),     ProcessLimit(GnLimit::LIMIT_NPROC),
            ProcessLimit(GnLimit::LIMIT_LOCKS),    ProcessLimit(GnLimit::LIMIT_SIGPENDING),
            ProcessLimit(GnLimit::LIMIT_MSGQUEUE), ProcessLimit(GnLimit::LIMIT_NICE),
            ProcessLimit(GnLimit::LIMIT_FILE_SIZE), ProcessLimit(GnLimit::LIMIT_RSS),
            ProcessLimit(GnLimit::LIMIT_STACK)};
        GnLimit ckpt{GnLimit::LIMIT_CKPT_TIME};
        GnLimit job_cpu{GnLimit::LIMIT_JOB_CPU};
        ProcessLimit more[MORE_PROCESS_LIMITS]{ProcessLimit(GnLimit::LIMIT_AS), ProcessLimit(GnLimit::LIMIT_MEMLOCK),
                                               ProcessLimit(GnLimit::LIMIT_NOFILE)};
    };

private:
    static const bool _fields_registered;
    OtherLimits& otherLimits();
    // The block, or the fresh values when it was never made.
    const OtherLimits& otherLimitsRead() const;
    // The limit that travels under a limit entry id, or null for another id.
    GnLimit* limitOfId(GN_Specification id);
    // When a partition is named: the connection MH_MESH, the rotate mark set, no requirements;
    // then no partition named.
    void dropTorusPartition();

    GnLimit wall_clock_{GnLimit::LIMIT_WALL_CLOCK};
    GnLimit requested_wall_clock_{GnLimit::LIMIT_WALL_CLOCK};
    std::atomic<OtherLimits*> other_limits_{nullptr};
};

#endif
