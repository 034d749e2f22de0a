/*
 * Empties the number lists first, then the text lists, on destruction.
 */
#include "config/ConfigStringContainer.h"

ConfigStringContainer::~ConfigStringContainer() {
    ints2.clear();
    ints1.clear();
    strings4.clear();
    strings3.clear();
    strings2.clear();
    strings1.clear();
}
