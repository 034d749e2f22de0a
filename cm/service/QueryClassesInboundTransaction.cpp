/*
 * Answers a query for the free and maximum slots of job classes. do_command decodes the request,
 * fills four parallel vectors and writes them to the stream, followed by an ending integer. On the
 * main cluster of a scale-across set the rows are set from the class records; elsewhere
 * AddMachineClasses runs for one machine after another and adds to them. Both ways go through
 * rowOf, which keeps the vectors equally long, so that one index means the same class in all four.
 */
#include "cm/service/QueryClassesInboundTransaction.h"

#include <climits>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnRunclass.h"
#include "job/GnRunpolicy.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "thread/Semaphore.h"
#include "trans/Machine.h"
#include "trans/QueryParms.h"

namespace {

const char kWhere[] = "QueryClassesInboundTransaction::do_command";
const char kDoCommand[] = "virtual void QueryClassesInboundTransaction::do_command()";
const char kMachineClasses[] = "void QueryClassesInboundTransaction::AddMachineClasses(GnMachine*)";
const char kClusterClasses[] = "void QueryClassesInboundTransaction::AddClusterClasses()";
// Works out to 0x38000077, 119 being 0x77.
constexpr uint32_t kReplyRoute = 119u | (0x8u << 24) | (0x3u << 28);

enum : int { FREE_BY_STARTERS = 0x1, MAXIMUM_BY_STARTERS = 0x2, FREE_BY_MAXJOBS = 0x4 };

// Whether the class's maxjobs forbids running more of its steps: 0, or positive and reached.
bool maxjobsReached(const ClassRec& c) {
    // A negative maximum fails both tests and so never forbids anything. With a maximum of 4 the
    // fourth running step makes this true; a maximum of 0 is true even with nothing running.
    return c.max_steps_running == 0 || (c.max_steps_running > 0 && c.steps_running.getReal() >= c.max_steps_running);
}

// A negative starters limit means none.
int startersLimit(int limit) { return limit < 0 ? INT_MAX : limit; }

}  // namespace

QueryClassesInboundTransaction::~QueryClassesInboundTransaction() {
    class_names.clear();
    free_slots.clear();
    maximum_slots.clear();
    constraints.clear();
}

bool QueryClassesInboundTransaction::selected(const string& name) {
    // The list counts only when its flag is set; a set flag with an empty list lets no class
    // through.
    return !(request_type & QueryParms::QUERY_CLASS_LIST) || class_list.find(name);
}

int QueryClassesInboundTransaction::rowOf(const string& name, const char* prefix) {
    // Rows stand in the order in which classes are first met. A new name must be appended to all
    // four vectors together, or the client would pair a class with the figures of another.
    for (int i = 0; i < class_names.size(); ++i)
        if (class_names[i] == name) return i;
    class_names.insert(name);
    free_slots.insert(0);
    maximum_slots.insert(0);
    constraints.insert(0);
    dprintfx(*prefix ? D_FULLDEBUG : D_ALWAYS, "%sQueryClasses: %s added to class_names\n", prefix, name.c_str());
    return class_names.size() - 1;
}

void QueryClassesInboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, "Got Query classes command\n");
    dprintfx(D_COMMAND, "@@@ QueryClasses\n");
    auto* parms = new QueryParms(0);
    parms->get_ref(kDoCommand);
    // The requester, for the administrator bit of the ending integer: the stream's user.
    user_name = stream->userName();
    // A failed decode does not end the method: the client still gets its tables. Clearing the
    // flags makes selected() accept every class without looking at the list.
    if (decodeRequest(parms)) {
        class_list = parms->classList;
        request_type = parms->queryFlags;
    } else {
        // Nothing of a record that did not decode is taken: it is answered as a request that
        // names no flag.
        dprintfx(D_ALWAYS, "QueryClasses cannot receive QueryParms from %s; answered as a query without flags.\n",
                 machine ? machine->name().c_str() : "an unknown machine");
        request_type = 0;
    }

    stream->encode();
    stream->setRouteFlag(kReplyRoute);
    GnCluster* cluster = GnConfig::this_cluster;
    if (cluster && cluster->isScaleAcrossMain()) {
        AddClusterClasses();
    } else {
        // Held until the second loop is done, because the collected machine pointers carry no
        // reference of their own.
        gn_lock_read(Machine::MachineSync, kDoCommand, "MachineSync");
        std::vector<cmMachine*> current;
        SimpleVector<BT_Path::PList> path(0, 5);
        for (Machine* found = static_cast<Machine*>(Machine::machineNamePath.locate_first(path)); found;
             found = static_cast<Machine*>(Machine::machineNamePath.locate_next(path))) {
            cmMachine* m = dynamic_cast<cmMachine*>(found);
            if (m && m->isCurrent()) current.push_back(m);
        }
        for (cmMachine* m : current) {
            const char* name = m->name().c_str();
            dprintfx(D_LOCK, " LOCK: Requested shared lock for cm_machine for machine %s in %s\n", name, kWhere);
            m->contextSemaphore().pr();
            dprintfx(D_LOCK, " LOCK: Acquired shared lock for cm_machine for machine %s in %s\n", name, kWhere);
            // Read under the machine's lock. A machine not heard from adds nothing, so a class
            // found only on such machines has no row at all.
            if (m->cm_flags & cmMachine::SCHEDD_HEARD_FROM) AddMachineClasses(m);
            m->contextSemaphore().v();
            dprintfx(D_LOCK, " LOCK: Released shared lock for cm_machine for machine %s in %s\n", name, kWhere);
        }
        gn_lock_release(Machine::MachineSync, kDoCommand, "MachineSync");
    }

    // This order is the order on the wire. It differs from the declaration of the fields, where
    // free_slots comes before maximum_slots.
    struct {
        GenericVector* table;
        const char* name;
    } const tables[] = {{&class_names, "class_names"},
                        {&maximum_slots, "maximum_slots"},
                        {&free_slots, "free_slots"},
                        {&constraints, "constraints"}};
    for (const auto& t : tables)
        if (!stream->route(*t.table)) dprintfx(D_ALWAYS, "QueryClasses: failed to send %s\n", t.name);
    send_ending_integer();
    stream->setRouteFlag(0);
    parms->rel_ref(kDoCommand);
}

void QueryClassesInboundTransaction::AddClusterClasses() {
    cmShared* c = cmShared::thecm;
    if (!c) return;
    gn_lock_read(c->classpath.lock, kClusterClasses, "classpath");
    BTreeManager<ClassRec, char>::PathList own(0, 5);
    for (auto* cls = static_cast<ClassRec*>(c->classpath.path.locate_first(own)); cls;
         cls = static_cast<ClassRec*>(c->classpath.path.locate_next(own))) {
        const string name(cls->name);
        if (!selected(name)) continue;
        int free = 0;
        int constraint = 0;
        // For a class with 20 total tasks and 12 in use the row gets 8 free and 20 maximum. Once
        // its maxjobs is reached it gets 0 free, still 20 maximum, and the bit 0x4.
        if (maxjobsReached(*cls)) {
            dprintfx(D_FULLDEBUG, "SA: QueryClasses: class %s: steps_running: %d ; max_steps_running: %d\n", cls->name,
                     cls->steps_running.getReal(), cls->max_steps_running);
            constraint = FREE_BY_MAXJOBS;
        } else {
            free = cls->max_total_tasks - cls->cur_total_tasks.getReal();
        }
        const int row = rowOf(name, "SA: ");
        free_slots[row] = free;
        maximum_slots[row] = cls->max_total_tasks;
        constraints[row] = constraint;
    }
    gn_lock_release(c->classpath.lock, kClusterClasses, "classpath");
}

void QueryClassesInboundTransaction::AddMachineClasses(GnMachine* target) {
    cmMachine* m = dynamic_cast<cmMachine*>(target);
    GnRunpolicy* policy = m ? m->runpolicy() : nullptr;
    if (!m || !policy || m->startd_state() == "Down") return;
    const string& state = m->startd_state();
    // A draining machine still counts towards the maximum slots but offers no free ones, and
    // draining by itself sets no constraint bit.
    const bool draining = state == "Drain" || state == "Suspend" || state == "Flush";
    const int starters = startersLimit(policy->get_max_tasks_per_machine());
    const int dstg_starters = startersLimit(policy->get_dstg_max_tasks_per_machine());
    const int running = m->tasks_running.getReal();
    const int dstg_running = m->dstg_tasks_running.getReal();
    const bool full = starters <= running;
    const bool dstg_full = dstg_starters <= dstg_running;

    const SimpleVector<GnRunclass*>& runclasses = policy->runclasses();
    for (int i = 0; i < runclasses.size(); ++i) {
        const GnRunclass* rc = runclasses[i];
        if (!rc || !selected(rc->className)) continue;
        SimpleVector<BT_Path::PList> own(0, 5);
        // There may be no record for the class on this machine; it then counts as having no tasks
        // in use and as not being a data-staging class.
        auto* rec = static_cast<RunClassRec*>(m->runclass_path.locate_value(own, const_cast<char*>(rc->className.c_str())));
        const bool dstg = rec && rec->class_rec && rec->class_rec->isDataStage();
        const int limit = dstg ? dstg_starters : starters;
        const int used = rec ? rec->count.getReal() : 0;
        const int initiators = rc->initiators;
        const bool machine_full = dstg ? dstg_full : full;

        // With a limit of 2 and 5 initiators the machine can never fill the initiators, so both
        // bits are set and the maximum added below is 2.
        int constraint = limit < initiators ? (FREE_BY_STARTERS | MAXIMUM_BY_STARTERS) : 0;
        int free = 0;
        if (draining || rc->isDrained() || machine_full) {
            if (machine_full) constraint |= FREE_BY_STARTERS;
        } else {
            // The smaller of two figures wins: initiators the class has left, and starters the
            // machine has left over all its classes of this kind. With 5 initiators, 2 used, a
            // limit of 6 and 5 running, free is 3 but room is 1, so 1 is reported with the bit
            // 0x1. If both are equal, the starters are not blamed.
            free = initiators - used;
            if (free < 0) free = 0;
            int room = limit - (dstg ? dstg_running : running);
            if (room < 0) room = 0;
            if (room < free || room == 0) constraint |= FREE_BY_STARTERS;
            if (room <= free) free = room;
        }

        // The class's maxjobs is kept in its class record, not per machine, so once reached it
        // zeroes the free slots on every machine while the maximum stays. The lock is taken inside
        // the machine's lock and given back for each class.
        if (cmShared* c = cmShared::thecm) {
            gn_lock_read(c->classpath.lock, kMachineClasses, "classpath");
            BTreeManager<ClassRec, char>::PathList path(0, 5);
            ClassRec* cls = c->classpath.do_find(path, const_cast<char*>(rc->className.c_str()));
            if (cls && maxjobsReached(*cls)) {
                constraint |= FREE_BY_MAXJOBS;
                free = 0;
                dprintfx(D_ALWAYS, "QueryClasses: class %s: steps_running: %d ; max_steps_running: %d\n", cls->name,
                         cls->steps_running.getReal(), cls->max_steps_running);
            }
            gn_lock_release(c->classpath.lock, kMachineClasses, "classpath");
        }

        const int row = rowOf(rc->className, "");
        // Slots add up over machines while bits are joined. One machine with 1 free, 5 maximum and
        // 0x1, and another with 3, 4 and 0, give 4, 9 and 0x1; a bit thus says that at least one
        // machine was held down, not all.
        free_slots[row] += free;
        maximum_slots[row] += initiators < limit ? initiators : limit;
        constraints[row] |= constraint;
    }
}
