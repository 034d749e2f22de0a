#include "config/ConfigContext.h"

#include "log/gnexcept.h"

void ConfigContext::init_default() {
    // The place the stop is reported from is fixed so that reports compare across builds.
    gn_assert_fail("0", "lib/config/GnConfig", 1050, __PRETTY_FUNCTION__);
}
