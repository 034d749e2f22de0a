/*
 * Answers one fair-share order: do_command sends back whatever serve returns, so each refusal or
 * failure reaches the sender as a code. serve tests the sender, the scheduler type and the feature
 * before it decodes the body, then hands over to save or resetOrRestore. save writes the central
 * table through a temporary file. resetOrRestore clears that table and queues orders to the
 * job-queue daemons, but only once its checks have passed and a restore file has been read.
 */
#include "cm/service/FairShareOrderCmd.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cm/model/cmFairShareHashtable.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/protocol/FairShareExchange.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/FairShare.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/GnFairShareParms.h"
#include "trans/MachineQueue.h"

namespace {

const char kFn[] = "virtual void FairShareOrderInboundTransaction::do_command()";

// The reply codes. All are negative, which leaves 0 for success, and the number itself is what
// goes out on the stream.
enum : int {
    API_CANT_TRANSMIT = -6,
    API_SCHEDD_DOWN = -38,
    API_NOT_SUPPORTED = -39,
    API_NOT_ENABLED = -40,
    API_NO_PERMISSION = -41,
    API_CANT_READ_FILE = -42,
    API_CANT_WRITE_FILE = -43,
};

// Null while there is no central manager, so callers test it: save turns that into a failed write,
// resetOrRestore into API_SCHEDD_DOWN.
cmFairShareHashtable* centralTable() { return cmShared::thecm ? cmShared::thecm->fair_share_table : nullptr; }

// cmShared::send_status's visitor: a machine whose job-queue daemon is up joins the list (with a
// reference).
int collectUpSchedd(cmMachine* m, void* list) {
    // Returning 1 lets the walk go on to the next machine, so a daemon that is down is passed over
    // without ending it.
    if (m->schedd_state() > 0) return 1;
    // The list outlives the walk, so each machine in it needs a reference of its own; releaseUp in
    // resetOrRestore gives it back.
    m->get_ref(kFn);
    static_cast<Vector<cmMachine*>*>(list)->insert(m);
    return 1;
}

// The resolved directory of a path, with no link left in it; empty when it does not resolve.
std::string resolvedDir(const std::string& dir) {
    char buf[PATH_MAX];
    if (!realpath(dir.c_str(), buf)) return std::string();
    // realpath resolves ordinary files as well, so the result still has to be shown to be a
    // directory.
    struct stat st;
    if (stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    return buf;
}

// The save file as a plain name inside the resolved savedir; false with the reason when it is
// elsewhere, names no file, or is a link or something other than a regular file.
bool saveTarget(const std::string& savedir, const std::string& savefile, std::string& dir, std::string& name,
                std::string& why) {
    dir = resolvedDir(savedir);
    if (dir.empty()) {
        why = "the directory " + savedir + " cannot be resolved";
        return false;
    }
    const size_t slash = savefile.rfind('/');
    name = slash == std::string::npos ? savefile : savefile.substr(slash + 1);
    // The slash stays in the parent, so that "/x" yields "/" and not an empty string. For savedir
    // /var/fs, the savefile "a" has the parent "." and resolves to /var/fs, while "../a" has the
    // parent "../", resolves to /var and is refused below.
    const std::string parent = slash == std::string::npos ? std::string(".") : savefile.substr(0, slash + 1);
    // A savefile that ends in a slash leaves an empty name.
    if (name.empty() || name == "." || name == "..") {
        why = savefile + " names no file";
        return false;
    }
    // A path relative to savedir, or one whose directory resolves to it.
    const std::string parent_dir = resolvedDir(slash == std::string::npos || savefile[0] != '/'
                                                   ? savedir + "/" + parent
                                                   : parent);
    // Both sides are resolved, so links or ".." in either spelling do not matter and a plain
    // comparison will do. A parent that does not resolve is empty and cannot equal dir, which is
    // known to be set here.
    if (parent_dir != dir) {
        why = savefile + " is not in " + savedir;
        return false;
    }
    struct stat st;
    const std::string target = dir + "/" + name;
    // lstat looks at the name itself and not at what a link leads to. A name that does not exist
    // yet passes, since the save creates it.
    if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = target + " is a link or not a regular file";
        return false;
    }
    return true;
}

}  // namespace

FairShareOrderInboundTransaction::~FairShareOrderInboundTransaction() {
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
    // request is still null when the order was refused before its body was read.
    if (request) request->rel_ref(kFn);
    request = nullptr;
}

void FairShareOrderInboundTransaction::do_command() {
    const int code = serve();
    // serve may have left the stream set for decoding, so it is turned round before the reply is
    // written.
    stream->encode();
    int reply = code;
    status = stream->route(reply);
    if (status) {
        status = stream->endofrecord(TRUE);
        dprintfx(D_XDR, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", stream->get_fd());
    }
}

int FairShareOrderInboundTransaction::serve() {
    dprintfx(D_ALWAYS, "FAIRSHARE: Got FairShareOrderCmd from API\n");
    dprintfx(D_COMMAND, "@@@ FairShareOrder\n");
    const bool admin = stream->isGantrelAdministrator();
    dprintfx(D_FAIRSHARE, "FAIRSHARE: FairShareOrderCmd: requestor=%s, isGNadmin=%s, securityId=%s\n",
             stream->userName().c_str(), admin ? "true" : "false", stream->getIdentity().c_str());
    if (!admin) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: FairShareOrderCmd: API_NO_PERMISSION: %s is not a Gantrel administrator.\n",
                 stream->userName().c_str());
        return API_NO_PERMISSION;
    }
    const GnCluster* cluster = GnConfig::this_cluster;
    // With no cluster the type falls back to GANTREL_DEFAULT and goes through the same test.
    const int type = cluster ? cluster->scheduler_type : GANTREL_DEFAULT;
    if (type != BACKFILL) {
        dprintfx(D_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: API_NOT_SUPPORTED: Fair Share Scheduling does not support the "
                 "%s scheduler.\n",
                 enum_to_string(static_cast<Sched_Type>(type)));
        return API_NOT_SUPPORTED;
    }
    if (!FairShare::isOn) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: FairShareOrderCmd: API_NOT_ENABLED: Fair Share Scheduling is not turned on.\n");
        return API_NOT_ENABLED;
    }
    request = new GnFairShareParms(0);
    // The destructor gives this reference back, so none of the returns below, nor those of save
    // and resetOrRestore, has to release the request.
    request->get_ref(kFn);
    if (!decodeRequest(request)) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_TRANSMIT: Cannot receive fair_share_request.\n");
        return API_CANT_TRANSMIT;
    }
    request->printData();
    if (request->operation == GnFairShareParms::SAVE) return save();
    if (request->operation == GnFairShareParms::RESET_OR_RESTORE) return resetOrRestore();
    return 0;
}

int FairShareOrderInboundTransaction::save() {
    const std::string savedir = request->savedir.c_str(), savefile = request->savefile.c_str();
    if (savedir.empty()) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_WRITE_FILE: savedir is not specified.\n");
        return API_CANT_WRITE_FILE;
    }
    if (savefile.empty()) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_WRITE_FILE: savefile is not generated.\n");
        return API_CANT_WRITE_FILE;
    }
    std::string dir, name, why;
    if (!saveTarget(savedir, savefile, dir, name, why)) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_WRITE_FILE: %s is refused: %s.\n",
                 savefile.c_str(), why.c_str());
        return API_CANT_WRITE_FILE;
    }
    const std::string target = dir + "/" + name;
    // A new file of the directory, renamed over the name once it is written whole.
    std::string temp = dir + "/." + name + ".XXXXXX";
    // mkstemp writes the name it chose into temp, which the rename and unlink below rely on. The
    // file lies in the target's own directory because rename cannot move a file between file
    // systems.
    const int fd = mkstemp(temp.data());
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        // Taken at once, since close and unlink may overwrite errno. The file is removed only when
        // mkstemp made one.
        const int e = errno;
        if (fd >= 0) {
            close(fd);
            unlink(temp.c_str());
        }
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_WRITE_FILE: Failed to open %s for write, errno=%d\n",
                 target.c_str(), e);
        return API_CANT_WRITE_FILE;
    }
    dprintfx(D_ALWAYS, "FAIRSHARE: FairShareOrderCmd: Save fair share data in the CM to file %s\n", target.c_str());
    cmFairShareHashtable* table = centralTable();
    // rc stays 0 while all goes well and otherwise holds the first failure; a missing table counts
    // as one. The EIO fallback in the steps below keeps rc non-zero even if errno was left at 0.
    int rc = table ? table->saveToFile(f) : -1;
    if (rc == 0 && fsync(fileno(f)) != 0) rc = errno ? errno : EIO;
    // fclose stands first in the condition so that the file is closed after an earlier failure
    // too. Its own error matters because buffered data may be written only here, and it must stop
    // the rename.
    if (fclose(f) != 0 && rc == 0) rc = errno ? errno : EIO;
    // rename replaces the target in one step, so whoever opens the name finds either the old
    // contents or the new. It runs only when every step before it succeeded.
    if (rc == 0 && rename(temp.c_str(), target.c_str()) != 0) rc = errno ? errno : EIO;
    if (rc != 0) {
        unlink(temp.c_str());
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_WRITE_FILE: Failed to save data to %s, errno=%d\n",
                 target.c_str(), rc);
        return API_CANT_WRITE_FILE;
    }
    return 0;
}

// Every test that can refuse the order comes before the central table is cleared, so a refused
// order sends nothing to the daemons.
int FairShareOrderInboundTransaction::resetOrRestore() {
    cmFairShareHashtable* central = centralTable();
    if (!central) return API_SCHEDD_DOWN;
    Vector<cmMachine*> up(0, 5);
    Vector<string> down(0, 5);
    central->checkSchedds(up, down);
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Schedd machines known to the CM: %d up and %d down.\n", kFn, up.size(),
             down.size());
    // Each machine in up carries a reference, so a return from here on has to call this unless the
    // list is empty.
    auto releaseUp = [&] {
        for (int i = 0; i < up.size(); i++) up[i]->rel_ref(kFn);
    };
    // One daemon down refuses the whole order: with 4 up and 1 down the answer is -38 and none of
    // the 4 is sent anything.
    if (down.size() > 0) {
        dprintfx(D_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: %d Schedd machines known to the CM is down. The request can't "
                 "be processed.\n",
                 down.size());
        releaseUp();
        return API_SCHEDD_DOWN;
    }
    if (up.size() == 0) {
        // No job-queue daemon has sent usage yet (a new cluster, or one whose steps have not
        // ended since the central manager started): every job-queue daemon that is up gets the
        // order, since it may hold usage it has not sent.
        cmShared::send_status(collectUpSchedd, &up);
        dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: No Schedd machine has sent fair share data; %d Schedd machines are up.\n",
                 kFn, up.size());
    }
    // Tested again because the walk above may have found no daemon that is up either. The list is
    // empty here, so there is nothing to release.
    if (up.size() == 0) {
        dprintfx(D_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: No Schedd machine is known to the CM right now. The request "
                 "can't be processed.\n");
        return API_SCHEDD_DOWN;
    }
    // An empty savefile means reset: restored then stays null, which selects the RESET orders
    // below.
    const std::string savefile = request->savefile.c_str();
    FairShareHashtable* restored = nullptr;
    if (!savefile.empty()) {
        // A regular file only, reached through no link at its end.
        const int fd = open(savefile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        FILE* f = nullptr;
        // The type is read from the open descriptor, so it is that of the very file to be read,
        // whatever happens to the path meanwhile. O_NONBLOCK keeps the open from waiting on a FIFO
        // without a writer, which this test then turns away.
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) f = fdopen(fd, "r");
        if (!f) {
            // errno tells the reason only when open itself failed; a file turned away after
            // opening is logged as EINVAL.
            const int e = fd < 0 ? errno : EINVAL;
            if (fd >= 0) close(fd);
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_READ_FILE: Failed to open %s for read, errno=%d\n",
                     savefile.c_str(), e);
            releaseUp();
            return API_CANT_READ_FILE;
        }
        string name = string("FairShareHashtableWithDataRestoredFrom") + request->savefile;
        dprintfx(D_ALWAYS, "FAIRSHARE: FairShareOrderCmd: Restore fair share data from file %s\n", savefile.c_str());
        // The whole file is read before the central table is cleared, so an unreadable file ends
        // the order with that step not yet taken.
        restored = central->restoreFromFile(f, name);
        fclose(f);
        if (!restored) {
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_READ_FILE: Failed to read data from %s\n",
                     savefile.c_str());
            releaseUp();
            return API_CANT_READ_FILE;
        }
    }
    dprintfx(D_ALWAYS, "FAIRSHARE: FairShareOrderCmd: Clear globalCMFairShareHashtable for %s.\n",
             restored ? "RESTORE" : "RESET");
    central->clear(kFn);
    for (int i = 0; i < up.size(); i++) {
        cmMachine* m = up[i];
        // With three machines and a restored table, index 0 gets RESTORE with the table, and 1 and
        // 2 get RESET. Without a table all three get RESET.
        const bool restore = restored && i == 0;
        // No result of the queueing is looked at, so the 0 returned below means that the orders
        // were handed over, not that the daemons have carried them out.
        m->queueToSchedd(new FairShareOrderOutboundTransaction(restore ? FairShareOrderOutboundTransaction::RESTORE
                                                                       : FairShareOrderOutboundTransaction::RESET,
                                                               restore ? restored : nullptr));
        dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %s order has been sent to Schedd %s\n", kFn, restore ? "RESTORE" : "RESET",
                 m->name().c_str());
    }
    releaseUp();
    return 0;
}
