#include "cm/cm.h"

cm* cm::thecm = nullptr;

cm::cm() : update_queues_lock(1, 0), machine_number_lock(1, 0) {
    thecm = this;
    start_time = time(nullptr);
}

cm::~cm() {
    if (thecm == this) thecm = nullptr;
}
