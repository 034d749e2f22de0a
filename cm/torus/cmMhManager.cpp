#include "cm/torus/cmMhManager.h"

#include <cstdlib>

#include "cm/torus/MhBridgeCalls.h"
#include "cm/torus/cmMhMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"

MhManager::return_codes cmMhManager::loadResources(cmMhMachine* machine, int mode) {
    dprintfx(D_FULLDEBUG, "MH: cmMhManager::loadResources() start\n");
    GnCluster* cluster = GnConfig::this_cluster;
    if (!cluster || !cluster->torus_support) {
        dprintfx(D_FULLDEBUG, "MH: cmMhManager::loadResources() - exiting since mhSupported() returns false\n");
        return NOT_CONFIGURED;
    }
    if (!cluster->torus_active) {
        // The bridge failed to load at the start, or a read of the machine failed since.
        dprintfx(D_FULLDEBUG, "MH: cmMhManager::loadResources() - Meshara is not active\n");
        if (initializeMh(machine) != SUCCESS) return BRIDGE_NOT_LOADED;
        dprintfx(D_FULLDEBUG, "MH: cmMhManager::loadResources() - successfully loaded Meshara libraries\n");
    }
    rm_MH* copy = nullptr;
    int rc = mhbridge::getMH(&copy);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR - rm_get_MH failed (rc=%d)\n", rc);
        if (copy) free_MH(copy);
        cluster->torus_active = 0;
        return ERROR;
    }
    dprintfx(D_SCHED, "MH: BRIDGE API - read of MH data from DB completed. Now populating CM data.\n");
    if (cluster->torus_wiring_search_limit > 0) machine->wiringSearchLimit = cluster->torus_wiring_search_limit;
    if (machine->_initialized) {
        rc = updateResources(copy, machine, mode);
        if (rc == RESOURCES_CHANGED) {
            dprintfx(D_ALWAYS,
                     "MH: cmMhManager::loadResources() - resources have changed. Must wipe old info and re-init!\n");
            wipeResources(machine);
            rc = initResources(copy, machine, mode);
        }
    } else {
        dprintfx(D_SCHED, "MH: cmMhManager::loadResources() - resources not initialized; invoking initResources()\n");
        // A build that failed part-way left what it made: without a wipe every later build
        // would be refused for it.
        if (machine->holdsResources()) {
            dprintfx(D_ALWAYS,
                     "MH: cmMhManager::loadResources() - a failed initialization left resources behind; wiping "
                     "them first\n");
            wipeResources(machine);
        }
        rc = initResources(copy, machine, mode);
    }
    if (free_MH(copy) != 0) return ERROR;
    if (rc != 0) return static_cast<return_codes>(rc);
    dprintfx(D_FULLDEBUG, "MH: cmMhManager::loadResources() - end successfully\n");
    return SUCCESS;
}

MhManager::return_codes cmMhManager::initResources(rm_MH* mh, cmMhMachine* machine, int mode) {
    dprintfx(D_ALWAYS, "MH: cmMhManager::initResources() - starting initialization of MH resources\n");
    const char* server = std::getenv("KVELL_SERVER_IP");
    dprintfx(D_FULLDEBUG, "MH: KVELL_SERVER_IP=%s\n", server ? server : "<NULL>");
    int rc = machine->initResources(mh, mode);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR initializing MH Machine resources (rc=%d)\n", rc);
        return static_cast<return_codes>(rc);
    }
    return_codes updated = updateResources(mh, machine, mode);
    if (updated != SUCCESS)
        dprintfx(D_ALWAYS, "MH: ERROR updating MH Machine resources (rc=%d)\n", static_cast<int>(updated));
    else
        dprintfx(D_ALWAYS, "MH: cmMhManager::initResources() - initialization of MH resources completed successfully\n");
    return updated;
}

MhManager::return_codes cmMhManager::updateResources(rm_MH* mh, cmMhMachine* machine, int mode) {
    dprintfx(D_FULLDEBUG, "MH: cmMhManager::updateResources() - start\n");
    int rc = machine->updateResources(mh, mode);
    if (rc != 0)
        dprintfx(D_ALWAYS, "MH: ERROR updating MH Machine resources (rc=%d)\n", rc);
    else
        dprintfx(D_FULLDEBUG, "MH: cmMhManager::updateResources() - end successfully\n");
    return static_cast<return_codes>(rc);
}

int cmMhManager::free_MH(rm_MH* mh) {
    int rc = mhbridge::freeMH(mh);
    if (rc == 0) return 0;
    dprintfx(D_ALWAYS, "MH: ERROR - rm_free_MH failed (rc=%d)\n", rc);
    return 1;
}

MhManager::return_codes cmMhManager::wipeResources(cmMhMachine* machine) {
    static const char* const fn = "MhManager::return_codes cmMhManager::wipeResources(cmMhMachine*)";
    dprintfx(D_ALWAYS, "MH: %s: wipeResources() start\n", fn);
    machine->wipeResources();
    dprintfx(D_ALWAYS, "MH: %s: wipeResources() end\n", fn);
    return SUCCESS;
}

int cmMhManager::cleanPartitionData(cmMhMachine* machine) const { return machine->cleanPartitionData(); }
