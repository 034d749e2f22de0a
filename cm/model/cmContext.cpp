/*
 * Gives the empty answers of a context without data, while insert still consumes its element.
 */
#include "cm/model/cmContext.h"

int cmContext::encode(GnStream&) { return 0; }

Element* cmContext::fetch(GN_Specification) { return nullptr; }

Element* cmContext::fetch(const char*) { return nullptr; }

int cmContext::insert(GN_Specification, Element* e) {
    // The element is handed over even though nothing is stored, so it must be given back here.
    if (e) e->deallocate();
    return 0;
}
