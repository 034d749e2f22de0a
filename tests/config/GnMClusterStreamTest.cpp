#include <gtest/gtest.h>

#include "config/GnMCluster.h"
#include "support/RoundTrip.h"

namespace {
// Decodes the record of `from` into `into`.
bool decodeInto(GnMCluster& from, GnMCluster& into) {
    return decodeRecord(encodeRecord(from), &into) == &into;
}
}  // namespace

TEST(GnMClusterStreamTest, DecodedRecordTakesThePeersViewLocatedOneKeepsItsOwn) {
    GnMCluster east;
    east.init("east");
    east.set_cluster_up(true);

    GnMCluster fresh;  // made by a decoder: no name of its own yet
    ASSERT_TRUE(decodeInto(east, fresh));
    EXPECT_EQ(fresh.name(), "east");
    EXPECT_TRUE(fresh.flagIsSet(GnMCluster::UP));
    EXPECT_TRUE(fresh.isChanged(SPEC_MCLUSTER_UP));

    GnMCluster mine;  // this installation's record of the same cluster, believed down
    mine.init("east");
    ASSERT_TRUE(decodeInto(east, mine));
    EXPECT_FALSE(mine.flagIsSet(GnMCluster::UP));

    GnMCluster other;  // a record of another cluster is not renamed
    other.init("west");
    decodeInto(east, other);
    EXPECT_EQ(other.name(), "west");
    EXPECT_FALSE(other.flagIsSet(GnMCluster::UP));
}
