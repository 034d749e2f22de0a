// The one-machine cluster with the real master and the real central manager (MasterCluster):
// the master, which holds the central-manager role, asks the central manager for its active
// job-queue daemons and hands this machine's public one out to request 15 once the job-queue
// daemon has reported. The master runs as root: elsewhere the test skips.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/Element.h"
#include "model/ElementArray.h"
#include "model/TypeCodes.h"
#include "stream/GnStream.h"
#include "support/MasterCluster.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "trans/TransSettings.h"
#include "util/Vector.h"

namespace {

// The names request 15 answers; {"(no answer)"} when none came.
std::vector<std::string> scheddList(int port) {
    ScriptedPeer::Reply r = ScriptedPeer::order("127.0.0.1", port, 15);
    if (!r.answered) return {"(no answer)"};
    std::unique_ptr<GnStream> s = r.stream();
    Element* e = nullptr;
    if (!Element::route_decode(*s, e) || !e) return {"(bad)"};
    std::vector<std::string> out;
    if (auto* array = dynamic_cast<ElementArray*>(e); array && array->vector()) {
        auto* v = static_cast<Vector<string>*>(array->vector());
        for (int i = 0; i < v->size(); ++i) out.emplace_back((*v)[i].c_str());
    }
    e->deallocate();
    return out;
}

}  // namespace

TEST(ScheddListEndToEndTest, TheCentralManagersActiveScheddReachesRequest15) {
    if (!MasterCluster::isRoot()) GTEST_SKIP() << "the master runs as root: run as root";
    MasterCluster cluster;
    std::string why;
    // This machine's job-queue daemon is public (the default stanza comes before its own).
    ASSERT_TRUE(cluster.configure("MACHINE_UPDATE_INTERVAL = 2\n\ndefault: type = machine\n    schedd_public = TRUE\n\n",
                                  why))
        << why;
    ASSERT_TRUE(cluster.startMaster(why)) << why;
    TransSettings::current().munge_socket = cluster.mungeSocket();
    const int port = cluster.configPort("MASTER_STREAM_PORT");
    // The first request goes out as the daemons start, before the job-queue daemon has
    // reported; a later one (the waits double from 10 s) names it.
    EXPECT_TRUE(waitUntil([&] { return scheddList(port) == std::vector<std::string>{cluster.host()}; },
                          MasterCluster::kWaitMs))
        << cluster.log("MasterLog");
    TransSettings::current().munge_socket.clear();
    EXPECT_EQ(cluster.output().find("Sanitizer"), std::string::npos) << cluster.output();
}
