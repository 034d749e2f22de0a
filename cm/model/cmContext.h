#ifndef GANTREL_CM_CMCONTEXT_H
#define GANTREL_CM_CMCONTEXT_H

// cmContext: a context that carries no data of its own. It is never sent or received: it writes
// nothing, answers no field and takes none. In-memory records derive from it to get the
// context's reference count and a place in the time-delay queues.

#include "model/Context.h"

class cmContext : public Context {
public:
    cmContext() = default;
    ~cmContext() override = default;

    // Writes nothing; 0.
    int encode(GnStream& s) override;
    // No field and no name has a value: null.
    Element* fetch(GN_Specification id) override;
    Element* fetch(const char* name) override;
    // Takes nothing: the element is given back and 0 returned.
    int insert(GN_Specification id, Element* e) override;
};

#endif
