/*
 * Loads the bridge library, opens it on its configuration and publishes its operations to the rest
 * of the process. initializeMh runs the steps in order: find the entry point, open, check the
 * table, publish it under the lock, move the texts into the machine and raise the active flag
 * last. A failure at any step returns before the shared table is touched, so a table from an
 * earlier success stays in use. Callers get their own copy of the table through bridge().
 */
#include "torus/MhManager.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "torus/MhMachine.h"

#ifndef GANTREL_TORUS_BRIDGE_DEFAULT
// Used unless the build defines another path; it must be absolute, since loadBridgeSymbol checks
// the default like any setting.
#define GANTREL_TORUS_BRIDGE_DEFAULT "/opt/gantrel/lib/libgnmhsim.so"
#endif

namespace {
// Guards g_ops and g_loaded together, so no reader sees the flag raised with a half-written table.
std::mutex g_bridge_lock;
rm_bridge_ops g_ops{};
bool g_loaded = false;

// Every operation of a table, so that a bridge that leaves one out is refused.
bool complete(const rm_bridge_ops& o) {
    // The list is kept by hand: an operation added to rm_bridge_ops must be added here too, or a
    // null one passes the check and crashes at its first call.
    const void* const ops[] = {
        reinterpret_cast<const void*>(o.rm_get_MH),           reinterpret_cast<const void*>(o.rm_free_MH),
        reinterpret_cast<const void*>(o.rm_get_data),         reinterpret_cast<const void*>(o.rm_set_data),
        reinterpret_cast<const void*>(o.rm_get_jobs),         reinterpret_cast<const void*>(o.rm_free_job_list),
        reinterpret_cast<const void*>(o.rm_get_partitions),   reinterpret_cast<const void*>(o.rm_free_partition_list),
        reinterpret_cast<const void*>(o.rm_get_partition),    reinterpret_cast<const void*>(o.rm_free_partition),
        reinterpret_cast<const void*>(o.rm_new_partition),    reinterpret_cast<const void*>(o.rm_add_partition),
        reinterpret_cast<const void*>(o.rm_remove_partition), reinterpret_cast<const void*>(o.rm_modify_partition),
        reinterpret_cast<const void*>(o.rm_add_part_user),    reinterpret_cast<const void*>(o.rm_remove_part_user),
        reinterpret_cast<const void*>(o.pm_create_partition), reinterpret_cast<const void*>(o.pm_destroy_partition),
        reinterpret_cast<const void*>(o.rm_new_BP),           reinterpret_cast<const void*>(o.rm_free_BP),
        reinterpret_cast<const void*>(o.rm_new_nodecard),     reinterpret_cast<const void*>(o.rm_free_nodecard),
        reinterpret_cast<const void*>(o.rm_new_ionode),       reinterpret_cast<const void*>(o.rm_free_ionode),
        reinterpret_cast<const void*>(o.rm_new_switch),       reinterpret_cast<const void*>(o.rm_free_switch),
        reinterpret_cast<const void*>(o.rm_get_nodecards),    reinterpret_cast<const void*>(o.rm_free_nodecard_list),
        reinterpret_cast<const void*>(o.setSayMessageParams),
    };
    for (const void* p : ops)
        if (!p) return false;
    return true;
}

// The texts must come from malloc, as they go to free, which accepts null. Clearing the struct
// afterwards makes a second call harmless.
void freeInfo(rm_bridge_info& info) {
    for (char* t : {info.machine_name, info.mloader_image, info.mhrts_image, info.linux_image, info.ramdisk_image,
                    info.cn_load_image, info.io_load_image, info.linux_mode_mloader_image,
                    info.linux_mode_cn_load_image, info.linux_mode_io_load_image})
        std::free(t);
    info = rm_bridge_info{};
}

// Takes a text the bridge handed out.
string taken(char* text) {
    // Null becomes an empty string. The text is copied before it is freed, and the caller's
    // pointer is left dangling, so it must not be used again.
    string s(text ? text : "");
    std::free(text);
    return s;
}
}  // namespace

const char* MhManager::defaultBridgeLibrary() { return GANTREL_TORUS_BRIDGE_DEFAULT; }

bool MhManager::bridge(rm_bridge_ops& out) {
    std::lock_guard<std::mutex> g(g_bridge_lock);
    if (!g_loaded) return false;
    // Copied under the lock, so the caller can run the operations, which may be slow, without
    // holding it.
    out = g_ops;
    return true;
}

void* MhManager::loadBridgeSymbol(const string& library_setting, const string& config, const char* symbol,
                                  void*& handle, string& library, string& why) {
    // Cleared first, so each failure below leaves the caller with a null handle.
    handle = nullptr;
    library = library_setting.empty() ? string(defaultBridgeLibrary()) : library_setting;
    if (!library.startsWith("/")) {
        why = "TORUS_BRIDGE_LIBRARY " + library + " is not an absolute path";
        return nullptr;
    }
    // Checked before dlopen, because loading a library already runs its initializers.
    if (config.empty()) {
        why = "TORUS_BRIDGE_CONFIG is not set";
        return nullptr;
    }
    // A path with a slash is opened as it is: the loader's search path plays no part.
    void* h = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // dlerror clears its message when read, so it is called once and the result kept; it may
        // be null.
        const char* reason = dlerror();
        why = "cannot load bridge library " + library + ": " + (reason ? reason : "unknown reason");
        return nullptr;
    }
    void* found = dlsym(h, symbol);
    if (!found) {
        why = "bridge library " + library + " has no entry point " + symbol;
        dlclose(h);
        return nullptr;
    }
    // Handed over only on success; from here the caller decides whether to close it.
    handle = h;
    return found;
}

MhManager::return_codes MhManager::initializeMh(MhMachine* machine) {
    static const char* const fn = "MhManager::return_codes MhManager::initializeMh(MhMachine*)";
    GnCluster* cluster = GnConfig::this_cluster;
    if (!cluster) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: no cluster configuration\n", fn);
        return NOT_CONFIGURED;
    }
    void* handle = nullptr;
    string library, failure;
    const string& config = cluster->torus_bridge_config;
    auto open = reinterpret_cast<rm_bridge_open_t>(
        loadBridgeSymbol(cluster->torus_bridge_library, config, RM_BRIDGE_ENTRY, handle, library, failure));
    if (!open) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: %s\n", fn, failure.c_str());
        return BRIDGE_NOT_LOADED;
    }
    rm_bridge_ops ops{};
    rm_bridge_info info{};
    // Starts empty, so a bridge that fails without giving a reason still leaves a valid string to
    // log.
    char why[512] = "";
    int rc = open(config.c_str(), &ops, &info, why, sizeof why);
    // A zero return code is not enough: if rm_free_BP alone is null, rc is 0 and the open still
    // fails, logged as an incomplete table.
    if (rc != 0 || !complete(ops)) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: bridge library %s did not open %s (rc=%d): %s\n", fn, library.c_str(),
                 config.c_str(), rc, rc != 0 ? why : "its table of operations is incomplete");
        // A bridge may have filled in some texts before it failed.
        freeInfo(info);
        // Nothing holds an operation of a library that failed to open: it is not kept.
        dlclose(handle);
        return BRIDGE_NOT_LOADED;
    }
    {
        // The lock covers only the two assignments; the texts and the log are handled after it is
        // released. A repeated initialization replaces the whole table.
        std::lock_guard<std::mutex> g(g_bridge_lock);
        g_ops = ops;
        g_loaded = true;
    }
    // Either branch disposes of the same ten texts. After taken() the pointers in info are stale,
    // so freeInfo must not follow this branch. A text added to rm_bridge_info belongs in both
    // lists.
    if (machine) {
        machine->_name = taken(info.machine_name);
        machine->_mloader_image = taken(info.mloader_image);
        machine->_mhrts_image = taken(info.mhrts_image);
        machine->_linux_image = taken(info.linux_image);
        machine->_ramdisk_image = taken(info.ramdisk_image);
        machine->_cn_load_image = taken(info.cn_load_image);
        machine->_io_load_image = taken(info.io_load_image);
        machine->_linux_mode_mloader_image = taken(info.linux_mode_mloader_image);
        machine->_linux_mode_cn_load_image = taken(info.linux_mode_cn_load_image);
        machine->_linux_mode_io_load_image = taken(info.linux_mode_io_load_image);
    } else {
        freeInfo(info);
    }
    // The handle is deliberately not closed on this path, since g_ops now points into the library.
    cluster->torus_active = 1;
    dprintfx(D_FULLDEBUG, "MH: %s: bridge %s opened on %s\n", fn, library.c_str(), config.c_str());
    return SUCCESS;
}
