/*
 * Turns a machine status and its usage figures into stream elements and back. Plain fields go
 * through the field table; the two usage blocks are written after them by encode() and pass
 * through fetch() and insert(), which hand them to UsageBlock and on to rusage64 as one integer
 * array. A decoded array is checked in a scratch block first, so a refused one leaves the old
 * figures in place.
 */
#include "job/Status.h"

#include <cctype>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "job/Step.h"

const FieldTable<Status>& Status::fields() {
    static const FieldTable<Status> t{
        {SPEC_STATUS_STATE, "StatusState", &Status::state},
        {SPEC_STATUS_MESSAGES, "StatusMessages", &Status::messages},
    };
    return t;
}
// The two usage ids get only a name here and no table row, because fetch() and insert() handle
// them by hand.
const bool Status::_fields_registered =
    (Status::fields(), register_specification_name(SPEC_STATUS_STARTER_RUSAGE, "StatusStarterRusage"),
     register_specification_name(SPEC_STATUS_STEP_RUSAGE, "StatusStepRusage"), true);

// Resource usage blocks.

namespace {
// The members of rusage64 in field order.
template <class R, class F>
void eachRusageField(R& r, F f) {
    // values() and from() both walk the fields through this function, so its order is the order in
    // the array. A field added here needs FIELDS raised with it, or from() refuses what values()
    // builds.
    f(r.ru_utime_sec);
    f(r.ru_utime_usec);
    f(r.ru_stime_sec);
    f(r.ru_stime_usec);
    for (auto* c : {&r.ru_maxrss, &r.ru_ixrss, &r.ru_idrss, &r.ru_isrss, &r.ru_minflt, &r.ru_majflt, &r.ru_nswap,
                       &r.ru_inblock, &r.ru_oublock, &r.ru_msgsnd, &r.ru_msgrcv, &r.ru_nsignals, &r.ru_nvcsw,
                       &r.ru_nivcsw})
        f(*c);
}
}  // namespace

Vector<int64_t>* rusage64::values() const {
    auto* v = new Vector<int64_t>(0, 5);
    eachRusageField(*this, [&](const auto& field) { v->insert(static_cast<int64_t>(field)); });
    return v;
}

bool rusage64::from(const Vector<int64_t>& v) {
    // The length is settled first because the loop below indexes v once per field without a check.
    if (v.size() != FIELDS) return false;
    rusage64 r;
    int i = 0;
    bool fits = true;
    eachRusageField(r, [&](auto& field) {
        int64_t x = v[i++];
        using F = std::remove_reference_t<decltype(field)>;
        // The time words are 32-bit: a value out of their range is refused, not cut.
        if (x < std::numeric_limits<F>::min() || x > std::numeric_limits<F>::max()) fits = false;
        field = static_cast<F>(x);
    });
    if (fits) *this = r;
    return fits;
}

Element* rusage64::element() const { return Element::allocate_array(GN_INT64, values(), 1); }

bool rusage64::take(Element* e) {
    if (!e || e->type() != GN_ARRAY || e->sub_type() != GN_INT64) return false;
    Vector<int64_t> got(0, 5);
    return e->to_vector(got) && from(got);
}

const rusage64& UsageBlock::get() const {
    // One shared block of zeros stands in for a block not held, so callers can use the reference
    // without a null test.
    static const rusage64 zeros;
    return block_ ? *block_ : zeros;
}

UsageBlock& UsageBlock::operator=(const rusage64& r) {
    if (r == rusage64())
        block_.reset();
    else if (block_)
        *block_ = r;
    else
        block_ = std::make_unique<rusage64>(r);
    return *this;
}

bool UsageBlock::take(Element* e) {
    rusage64 r = get();
    if (!r.take(e)) return false;
    *this = r;
    return true;
}

int Status::encode(GnStream& s) {
    return FieldContext::encode(s) && route_variable(s, SPEC_STATUS_STARTER_RUSAGE) &&
           route_variable(s, SPEC_STATUS_STEP_RUSAGE);
}

Element* Status::fetch(GN_Specification id) {
    if (id == SPEC_STATUS_STARTER_RUSAGE) return starter_rusage.element();
    if (id == SPEC_STATUS_STEP_RUSAGE) return step_rusage.element();
    return FieldContext::fetch(id);
}

int Status::insert(GN_Specification id, Element* e) {
    if (id != SPEC_STATUS_STARTER_RUSAGE && id != SPEC_STATUS_STEP_RUSAGE) return FieldContext::insert(id, e);
    const int rc = (id == SPEC_STATUS_STARTER_RUSAGE ? starter_rusage : step_rusage).take(e) ? 1 : 0;
    // The element is used up whether or not its values were accepted.
    if (e) e->deallocate();
    return rc;
}

// The step state names in capitals, blanks as underscores: "Remove Pending" is
// "REMOVE_PENDING".
const char* Status::stateName(int code) {
    // Built once and kept, since the pointers returned below point into these strings.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int c = 0; c <= Step::RESUME_PENDING; ++c) {
            std::string n = Step::stateName(c);
            for (char& ch : n) ch = ch == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            v.push_back(n);
        }
        return v;
    }();
    if (code < 0 || code >= static_cast<int>(names.size())) return "UNKNOWN";
    return names[static_cast<size_t>(code)].c_str();
}
