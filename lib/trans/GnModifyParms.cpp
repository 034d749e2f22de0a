#include "trans/GnModifyParms.h"

#include "stream/GnStream.h"

namespace {

Context* makeGnModifyParms() { return new GnModifyParms; }

struct Keyword {
    const char* name;
    GnModifyValueKind kind;
};

const Keyword kKeywords[] = {
    {"CONSUMABLE_CPUS", GnModifyValueKind::INT32}, {"CONSUMABLE_MEMORY", GnModifyValueKind::INT64},
    {"WCLIMIT_ADD_MIN", GnModifyValueKind::INT32}, {"JOB_CLASS", GnModifyValueKind::TEXT},
    {"ACCOUNT_NO", GnModifyValueKind::TEXT},       {"PREEMPTABLE", GnModifyValueKind::INT32},
    {"SYSPRIO", GnModifyValueKind::INT32},         {"MH_SIZE", GnModifyValueKind::INT32},
    {"MH_SHAPE", GnModifyValueKind::TEXT},         {"MH_CONNECTION", GnModifyValueKind::INT32},
    {"MH_PARTITION", GnModifyValueKind::TEXT},     {"MH_ROTATE", GnModifyValueKind::INT32},
    {"MH_REQUIREMENTS", GnModifyValueKind::TEXT},  {"RESOURCES", GnModifyValueKind::TEXT},
    {"NODE_RESOURCES", GnModifyValueKind::TEXT},   {"CLUSTER_OPTION", GnModifyValueKind::TEXT},
    {"DSTG_RESOURCES", GnModifyValueKind::TEXT},   {"MH_PARTITION_TYPE", GnModifyValueKind::INT32},
    {"MH_USER_LIST", GnModifyValueKind::TEXT},
};

}  // namespace

const FieldTable<GnModifyParms>& GnModifyParms::fields() {
    static const FieldTable<GnModifyParms> t{
        {SPEC_MODIFY_TYPE, "GnModifyParmsModifyType", &GnModifyParms::modify_type},
        {SPEC_TEXT_LIST, "GnModifyParmsTextList", &GnModifyParms::text_list},
        {SPEC_STEP_LIST, "GnModifyParmsStepList", &GnModifyParms::step_list},
        {SPEC_TEXT, "GnModifyParmsText", &GnModifyParms::text},
    };
    return t;
}

const bool GnModifyParms::_registered =
    (GnModifyParms::fields(), register_specification_name(SPEC_VALUE, "GnModifyParmsValue"),
     context_factory().add_context_allocator(GN_MODIFY_PARMS, makeGnModifyParms), true);

GnModifyParms::GnModifyParms(CmdType type) : FieldContext(type) {}

GnModifyParms::~GnModifyParms() { replaceValue(nullptr); }

const char* GnModifyParms::keywordName(int code) {
    return code >= 1 && code <= 19 ? kKeywords[code - 1].name : nullptr;
}

GnModifyValueKind GnModifyParms::valueKind(int code) {
    return code >= 1 && code <= 19 ? kKeywords[code - 1].kind : GnModifyValueKind::NONE;
}

int GnModifyParms::encode(GnStream& s) {
    // The table's fields in their order, with the value in its place after the type.
    if (!CmdParms::encode(s)) return 0;
    if (!route_variable(s, SPEC_MODIFY_TYPE)) return 0;
    if (value_ && !route_variable(s, SPEC_VALUE)) return 0;
    return route_variable(s, SPEC_TEXT_LIST) && route_variable(s, SPEC_STEP_LIST) && route_variable(s, SPEC_TEXT);
}

Element* GnModifyParms::fetch(GN_Specification id) {
    if (id == SPEC_VALUE) return value_ ? value_->copy() : nullptr;
    return FieldContext::fetch(id);
}

int GnModifyParms::insert(GN_Specification id, Element* e) {
    if (id != SPEC_VALUE) return FieldContext::insert(id, e);
    if (!e) return 0;
    const GN_Type t = e->type();
    if (t != GN_INTEGER && t != GN_INT64 && t != GN_STRING) {
        // Only a plain value is a keyword's value; anything else is not kept.
        e->deallocate();
        return 0;
    }
    replaceValue(e->copy());
    e->deallocate();
    return 1;
}

void GnModifyParms::replaceValue(Element* e) {
    if (value_) value_->deallocate();
    value_ = e;
}

void GnModifyParms::setValue(int32_t v) { replaceValue(Element::allocate_int(v)); }
void GnModifyParms::setValue64(int64_t v) { replaceValue(Element::allocate_int64(v)); }
void GnModifyParms::setText(const string& v) { replaceValue(Element::allocate_string(v)); }

bool GnModifyParms::intValue(int32_t& v) const {
    if (!value_ || value_->type() != GN_INTEGER) return false;
    int x = 0;
    if (!value_->to_int(x)) return false;
    v = x;
    return true;
}

bool GnModifyParms::int64Value(int64_t& v) const {
    if (!value_ || value_->type() != GN_INT64) return false;
    long long x = 0;
    if (!value_->to_int64(x)) return false;
    v = x;
    return true;
}

bool GnModifyParms::textValue(string& v) const {
    if (!value_ || value_->type() != GN_STRING) return false;
    value_->to_string(v);
    return true;
}
