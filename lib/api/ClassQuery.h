#ifndef GANTREL_API_CLASSQUERY_H
#define GANTREL_API_CLASSQUERY_H

// The class query of the commands' interface: gn_query(GN_QUERY_CLASSES) (6), command 119 to the
// central manager with QUERY_ALL (every class) or QUERY_CLASS_LIST and the class names. The
// central manager answers four parallel tables (class names, maximum slots, free slots,
// constraint bits) and the ending integer; the query makes one object per class, in the order
// of the answer, whose fields are
//   3700 the class name (text), 3735 free slots, 3736 maximum slots, 3737 the constraint bits
//   (int: 0x1 free slots held down by MAX_STARTERS, 0x2 maximum slots held down by
//   MAX_STARTERS, 0x4 free slots held down by the class's maxjobs).
// An answer without a class is no failure: no object, error 0. Tables that do not agree in
// number, or an answer without its ending integer, cannot be read (GN_API_NO_ANSWER); a negative
// ending integer refuses the query and is the error.

#include "api/GnQuery.h"
#include "model/Context.h"

class GnClassInfo : public Context {
public:
    static constexpr GN_Type TYPE = static_cast<GN_Type>(272);
    enum : GN_Specification {
        SPEC_CLASS_NAME = 3700,
        SPEC_FREE_SLOTS = 3735,
        SPEC_MAXIMUM_SLOTS = 3736,
        SPEC_CONSTRAINTS = 3737,
    };
    GN_Type sub_type() const override { return TYPE; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;

    string name;
    int free_slots = 0, maximum_slots = 0, constraints = 0;
};

class GnQueryClasses : public GnQuery {
public:
    static constexpr int COMMAND = 119;
    GnQueryClasses() : GnQuery(COMMAND, GnClassInfo::TYPE) {}

protected:
    int readAnswer(ApiConnection& conn) override;
};

#endif
