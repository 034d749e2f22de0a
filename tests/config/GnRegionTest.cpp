// The regions of the local cluster: the regions that machine stanzas and manager lists name,
// and who may be a region manager of which region.

#include <gtest/gtest.h>

#include <string>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnRegion.h"
#include "job/GnMachine.h"
#include "support/ConfigFile.h"

namespace {

// Copies the names in list order into standard strings, so the comparison with a case's expected
// managers also checks their order.
std::vector<std::string> managers(GnRegion* r) {
    Vector<string> list(0, 5);
    r->get_region_mgr_list(list);
    std::vector<std::string> out;
    for (int i = 0; i < list.size(); i++) out.push_back(list[i].str());
    return out;
}

// Takes a reference on the new machine before returning it; the caller must give it back with
// rel_ref.
GnMachine* machine(const char* name, const char* alias = nullptr) {
    auto* m = new GnMachine;
    m->get_ref(nullptr);
    m->setName(string(name));
    if (alias) m->addAlias(string(alias));
    return m;
}

}  // namespace

TEST(GnRegionTest, RegionsComeFromMachineStanzasAndManagerListsAndNameTheirManagers) {
    ConfigFile config;
    // east comes from both sources, north only from a manager list and west only from a machine
    // stanza; n2 names no region. The keyword is written in both cases on purpose of coverage:
    // north must be found through the lower-case one.
    ASSERT_EQ(config.load("REGION_MANAGER_LIST[east] = rm-a rm-b\n"
                          "region_manager_list[north] = rm-n\n"
                          "rm-a: type = machine\n  region = east\n"
                          "n1: type = machine\n  region = west\n"
                          "n2: type = machine\n"),
              1);
    GnCluster* c = GnConfig::this_cluster;
    ASSERT_NE(c, nullptr);

    struct Case {
        const char* region;
        bool defined;
        std::vector<std::string> managers;
    } cases[] = {
        {"east", true, {"rm-a", "rm-b"}},
        {"north", true, {"rm-n"}},
        {"west", true, {}},
        {"south", false, {}},
        {"", false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.region);
        GnRegion* r = c->getRegion(string(k.region));
        ASSERT_EQ(r != nullptr, k.defined);
        // An undefined region, such as south or the empty name, gives null, so there is nothing to
        // inspect or release.
        if (!r) continue;
        EXPECT_EQ(r->name().str(), k.region);
        EXPECT_EQ(managers(r), k.managers);
        r->rel_ref(nullptr);
    }

    GnMachine* primary = machine("rm-a");
    // The name differs from the listed rm-b, and the alias RM-B equals it only when case is
    // ignored.
    GnMachine* by_alias = machine("rm-b.example", "RM-B");
    GnMachine* other = machine("n1");
    EXPECT_NE(c->checkRegionManager(string("east"), primary), 0);
    EXPECT_NE(c->checkRegionManager(string("east"), by_alias), 0);
    EXPECT_EQ(c->checkRegionManager(string("east"), other), 0);
    // Managing east gives rm-a no standing in west, which has no manager list.
    EXPECT_EQ(c->checkRegionManager(string("west"), primary), 0);
    EXPECT_EQ(c->checkRegionManager(string("south"), primary), 0);
    EXPECT_EQ(c->checkRegionManager(string("east"), nullptr), 0);
    // Gives back the references taken in machine().
    for (GnMachine* m : {primary, by_alias, other}) m->rel_ref(nullptr);
}
