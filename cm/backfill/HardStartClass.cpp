// START_CLASS limits of the backfill scheduler: the class's own rule and the cluster's rule for
// all classes, tested on one machine or on every machine a step holds.

#include "cm/backfill/Hard.h"

#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnStartClass.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "log/dprintf.h"

namespace {

const char* const kAllClasses = "allclasses";

// The machine's record of the named class, or null: looking does not create one.
RunClassRec* findRunClass(cmMachine* machine, const char* cls) {
    // The lookup takes its key as a non-const pointer, hence the cast; the path list lives only
    // for this call.
    SimpleVector<BT_Path::PList> own(0, 5);
    return static_cast<RunClassRec*>(machine->runclass_path.locate_value(own, const_cast<char*>(cls)));
}

// A forbidding entry's text: made fresh, listed once among the step's reasons, logged.
int refuse(const string& text) {
    SchedulingReasons::add(text);
    // The text goes in as an argument, not as the format, so a percent sign in a step, machine or
    // class name is printed as it stands.
    dprintfx(D_SCHED, "%s", text.c_str());
    return -1;
}

}  // namespace

// Returns 0 if the machine may take the step and -1 at the first entry that forbids it, so at most
// one reason is added per call. With withRequirements the amounts required on the machine's
// counters are added to what they already count; without it the counts alone are held against the
// limits.
int Hard::checkStartClass(cmStep* step, cmMachine* machine, bool withRequirements) {
    ClassRec* cls = step->class_rec;
    const char* className = cls && cls->name ? cls->name : "";
    const char* stepId = step->id().c_str();
    const char* machName = machine->name().c_str();

    // A step without a class, or whose class has no rule, goes straight on to the cluster's rule.
    if (StartClassRec* rule = cls ? cls->start_class : nullptr) {
        UiList<string>::cursor_t nc = nullptr;
        int i = 0;
        for (string* name = rule->class_names.next(nc); name; name = rule->class_names.next(nc), i++) {
            // Limits pair with names by position, so i advances on every pass, including those
            // that continue. A name beyond the end of the limits gets 0, which any count from zero
            // up reaches.
            const int limit = i < rule->limits.size() ? rule->limits[i] : 0;
            if (*name == kAllClasses) {
                int uncounted = 0;
                UiList<string>::cursor_t xc = nullptr;
                // Tasks of the excluded classes are taken off the machine's total; a class the
                // machine has no record of takes off nothing.
                for (string* x = rule->excluded_classes.next(xc); x; x = rule->excluded_classes.next(xc))
                    if (RunClassRec* rc = findRunClass(machine, x->c_str())) uncounted += rc->count.getVirtual();
                const int req = withRequirements ? machine->tasks_running.getAmountRequirement() : 0;
                const int total = machine->tasks_running.getVirtual() - uncounted;
                // The limit must stay above the sum. With limit 3 and total 2, req 0 passes
                // because 3 <= 2 is false, while req 1 gives 3 <= 3 and refuses.
                if (limit <= total + req) {
                    string text;
                    dprintfToBuf(text, D_ERROR,
                                 "Step %s cannot run on machine %s because of the START_CLASS[%s] constraint of %d "
                                 "for \"allclasses\". Total tasks running = %d, req = %d.\n",
                                 stepId, machName, className, limit, total, req);
                    return refuse(text);
                }
                continue;
            }
            RunClassRec* rc = findRunClass(machine, name->c_str());
            // Without a record there is no count to compare, so the entry is passed over even when
            // its limit is 0.
            if (!rc) continue;
            const int running = rc->count.getVirtual();
            const int req = withRequirements ? rc->count.getAmountRequirement() : 0;
            if (limit <= running + req) {
                string text;
                dprintfToBuf(text, D_ERROR,
                             "Step %s cannot run on machine %s because of the START_CLASS[%s] constraint of %d for "
                             "class %s. Class %s tasks running = %d, req = %d.\n",
                             stepId, machName, className, limit, name->c_str(), name->c_str(), running, req);
                return refuse(text);
            }
        }
    }

    // The cluster's rule for all classes: its entries hold back steps of the other classes only.
    GnStartClass* all = GnConfig::this_cluster ? GnConfig::this_cluster->getCMStartclass(string(kAllClasses)) : nullptr;
    if (all) {
        for (int j = 0; j < all->count(); j++) {
            const string& name = all->names[j];
            // A step is not held back here by tasks of its own class; those are limited only
            // through the class's own rule above.
            if (name == className) continue;
            RunClassRec* rc = findRunClass(machine, name.c_str());
            if (!rc) continue;
            const int limit = j < all->limits.size() ? all->limits[j] : 0;
            const int running = rc->count.getVirtual();
            const int req = withRequirements ? rc->count.getAmountRequirement() : 0;
            if (limit <= running + req) {
                string text;
                dprintfToBuf(text, D_ERROR,
                             "Step %s cannot run on machine %s because of the START_CLASS[\"allclasses\"] constraint "
                             "of %d for class %s. Class %s tasks running = %d, req = %d.\n",
                             stepId, machName, limit, name.c_str(), name.c_str(), running, req);
                return refuse(text);
            }
        }
    }
    return 0;
}

// One refusing machine refuses the whole step, and the machines after it are not tested. A step
// that holds no machines yet gets 0.
int Hard::checkStartClass(cmStep* step, bool withRequirements) {
    int result = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (auto* a = node->machines()._list.next(mc); a; a = node->machines()._list.next(mc)) {
            cmMachine* m = dynamic_cast<cmMachine*>(a->object);
            if (!m) break;
            result = checkStartClass(step, m, withRequirements);
            if (result < 0) return result;
        }
    }
    return result;
}
