#ifndef GANTREL_JOB_GNMACHINEGROUP_H
#define GANTREL_JOB_GNMACHINEGROUP_H

// GnMachineGroup: a machine group of the configuration and its instances (job/
// GnMachineGroupInstance.h), which it lists holding one reference each. The process's groups are
// kept by name in `machinegroupNamePath`, guarded by `GnMachineGroupSync` ("GnMachineGroupSync"
// in lock lines): holders of that lock use the tree's do_ operations.
//
// A context of sub-type GN_MACHINE_GROUP; its name travels.

#include <mutex>

#include "job/GnMachineGroupInstance.h"
#include "util/BTreeManager.h"
#include "util/UiList.h"

class GnMachineGroup : public Context {
public:
    enum : GN_Specification { SPEC_NAME = SPEC_MACHINE_GROUP_FIRST };

    explicit GnMachineGroup(const string& name = string()) : _name(name) {}
    ~GnMachineGroup() override;

    GN_Type sub_type() const override { return GN_MACHINE_GROUP; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;

    const string& name() const { return _name; }

    // An instance of the group similar to the given one, with a reference for the caller, or null.
    GnMachineGroupInstance* find_similar_machine_group_instance(GnMachineGroupInstance* i);
    // A name no instance of the group has had: "<group>.<n>", n counting from 1.
    string& generate_machine_group_instance_name(string& out);
    // Lists the instance (the group takes one reference); an instance already listed is not
    // listed twice.
    void add_machine_group_instance(GnMachineGroupInstance* i);
    // Removes the instance of that name and gives back the group's reference.
    void delete_machine_group_instance(const string& name);
    int instanceCount();

    static BTreeManager<GnMachineGroup, string> machinegroupNamePath;
    static Semaphore GnMachineGroupSync;
    // The group of that name with a reference for the caller, or null; takes the lock for reading.
    static GnMachineGroup* find_machine_group(const string& name);
    // Keeps the group in the tree (which takes a reference); 0 when a group of that name is kept.
    static int add_machine_group(GnMachineGroup* g);
    // Takes the group of that name out of the tree; 0 when there is none.
    static int remove_machine_group(const string& name);
    // The configuration names no machine groups: every machine belongs to the group named
    // kDefaultName, made and kept in the tree on first use. Returned with a reference for the
    // caller.
    static GnMachineGroup* default_machine_group();
    static const char* const kDefaultName;

private:
    string _name;
    int _next_instance = 1;
    std::mutex _instances_lock;
    UiList<GnMachineGroupInstance> _instances;
};

#endif
