#ifndef GANTREL_TRANS_GNMODIFYPARMS_H
#define GANTREL_TRANS_GNMODIFYPARMS_H

// GnModifyParms: the parameter record of the modify request (35), which gn_modify fills, the
// central manager's ModifyJobInboundTransaction decodes and, for a change it took, forwards to
// the step's job-queue daemon. After the requester of CmdParms it holds, in this order:
//   modify_type  the keyword code (GnModifyType, 1 to 19) in its low bits; the central manager
//                adds the flag bits of a wall-clock extension (MODIFY_*_EXTENDED) before it
//                forwards the record
//   value        the keyword's value, one element of the kind the keyword reads (an integer,
//                a 64-bit integer or a text); null when the record carries none
//   text_list    not read
//   step_list    the step to change ("host.job.step"); only the first is handled
//   text         not read
//
// Stream form: CmdParms's entries, then one tagged entry per field in the order above (ids
// 17085 to 17089; the value entry only when there is a value).

#include <cstdint>

#include "trans/CmdParms.h"
#include "util/Vector.h"

enum : GN_Type { GN_MODIFY_PARMS = 246 };

enum GnModifyType : int32_t {
    CONSUMABLE_CPUS = 1,
    CONSUMABLE_MEMORY = 2,
    WCLIMIT_ADD_MIN = 3,
    JOB_CLASS = 4,
    ACCOUNT_NO = 5,
    PREEMPTABLE = 6,
    SYSPRIO = 7,
    MH_SIZE = 8,
    MH_SHAPE = 9,
    MH_CONNECTION = 10,
    MH_PARTITION = 11,
    MH_ROTATE = 12,
    MH_REQUIREMENTS = 13,
    RESOURCES = 14,
    NODE_RESOURCES = 15,
    CLUSTER_OPTION = 16,
    DSTG_RESOURCES = 17,
    MH_PARTITION_TYPE = 18,
    MH_USER_LIST = 19,
};

// The kind of value each keyword reads.
enum class GnModifyValueKind { NONE, INT32, INT64, TEXT };

class GnModifyParms : public FieldContext<GnModifyParms, CmdParms> {
public:
    enum : GN_Specification {
        SPEC_MODIFY_TYPE = 17085,
        SPEC_VALUE = 17086,
        SPEC_TEXT_LIST = 17087,
        SPEC_STEP_LIST = 17088,
        SPEC_TEXT = 17089,
    };
    // Flag bits above the keyword code.
    enum : int32_t {
        MODIFY_TYPE_MASK = 0xfff,
        MODIFY_EXTERNAL_SCHEDULER = 0x1000,
        MODIFY_HARD_EXTENDED = 0x10000,
        MODIFY_SOFT_EXTENDED = 0x100000,
    };

    explicit GnModifyParms(CmdType type = 0);
    ~GnModifyParms() override;

    GN_Type sub_type() const override { return GN_MODIFY_PARMS; }
    const char* type_name() const override { return "GnModifyParms"; }
    static const FieldTable<GnModifyParms>& fields();

    using Context::fetch;
    int encode(GnStream& s) override;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;

    // The keyword's name ("CONSUMABLE_CPUS" ...), null outside 1 to 19.
    static const char* keywordName(int code);
    static GnModifyValueKind valueKind(int code);
    // MH_SIZE to MH_REQUIREMENTS, MH_PARTITION_TYPE and MH_USER_LIST: the torus request.
    static bool isTorusKeyword(int code) {
        return (code >= MH_SIZE && code <= MH_REQUIREMENTS) || code == MH_PARTITION_TYPE || code == MH_USER_LIST;
    }
    int keyword() const { return modify_type & MODIFY_TYPE_MASK; }

    // The value setters (the record keeps its own element) and readers: each reader answers
    // false when the value is missing or of another kind than asked for.
    void setValue(int32_t v);
    void setValue64(int64_t v);
    void setText(const string& v);
    bool intValue(int32_t& v) const;
    bool int64Value(int64_t& v) const;
    bool textValue(string& v) const;
    Element* valueElement() const { return value_; }

    int32_t modify_type = 0;
    Vector<string> text_list{0, 5};
    Vector<string> step_list{0, 5};
    string text;

private:
    void replaceValue(Element* e);
    Element* value_ = nullptr;  // owned
    static const bool _registered;
};

#endif
