// Compiled into every program that links the library (not into the library itself, whose
// members a program links only when it calls them): at its start the program's configuration
// object learns to read a configuration held in the database.

#include "db/ConfigDatabase.h"

namespace {

[[maybe_unused]] const bool installed = (ConfigDatabase::installReader(), true);

}  // namespace
