/*
 * Parses lines of space-separated control words and checks what the getters return for set,
 * refused and absent words. Each parse takes the text, a null-ended list of names the daemon adds
 * to the common ones, and a string that receives the refused words. No daemon runs here.
 */
#include <gtest/gtest.h>

#include "peers/common/PeerControls.h"

namespace {
// The null ends the list, so new names go before it.
const char* const kOwn[] = {"omit", "info", nullptr};
}  // namespace

// Each word sets its control; words that are no control are reported and left out.
TEST(PeerControlsTest, WordsSetTheirControlsAndBadWordsAreLeftOut) {
    string bad;
    PeerControls c = PeerControls::parse(
        "version=129 retry=200 answer[25]=late:1500 answer[118]=none answer[131]=int:-7 after[118]=22 omit=3,x,5 "
        "info=23",
        kOwn, bad);
    EXPECT_EQ(bad, "");
    EXPECT_EQ(c.version(), 129);
    EXPECT_EQ(c.retryMs(), 200);
    EXPECT_EQ(c.answer(25).kind, PeerControls::LATE);
    EXPECT_EQ(c.answer(25).value, 1500);
    EXPECT_EQ(c.answer(118).kind, PeerControls::NONE);
    EXPECT_EQ(c.answer(131).kind, PeerControls::INTEGER);
    EXPECT_EQ(c.answer(131).value, -7);
    EXPECT_EQ(c.answer(7).kind, PeerControls::AS_BUILT);  // no control: as built
    EXPECT_EQ(c.after(118), 22);
    // after[118]=0 is refused below, so 0 can only mean that no word set it.
    EXPECT_EQ(c.after(25), 0);
    // The x is dropped from omit=3,x,5 while bad stays empty: a wrong item does not refuse its
    // word.
    EXPECT_EQ(c.numbers("omit"), (std::vector<int>{3, 5}));
    EXPECT_EQ(c.value("info"), "23");
    EXPECT_FALSE(c.has("other"));

    const char* bads[] = {"version=0",    "version=x", "retry=-1", "answer[25]=maybe", "answer[x]=none", "answer=none",
                          "after[118]=0", "late:5",    "other=1",  "answer[25]=int:",  "after[25=22",    "info="};
    for (const char* word : bads) {
        SCOPED_TRACE(word);
        // The good word in front shows that a refused one costs only itself: text() keeps just
        // retry=5.
        PeerControls b = PeerControls::parse(string("retry=5 ") + word, kOwn, bad);
        EXPECT_EQ(bad, word);
        EXPECT_EQ(b.text(), "retry=5");
        EXPECT_EQ(b.retryMs(), 5);
        EXPECT_EQ(b.version(), 0);
    }
}

// No value: no controls; a later word of the same control wins.
TEST(PeerControlsTest, OffByDefaultAndTheLastWordWins) {
    string bad;
    PeerControls none = PeerControls::parse("", kOwn, bad);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.version(), 0);
    // Unset is -1, a value that no word can give since retry=-1 is refused.
    EXPECT_EQ(none.retryMs(), -1);
    EXPECT_EQ(none.answer(118).kind, PeerControls::AS_BUILT);
    EXPECT_TRUE(none.numbers("omit").empty());

    PeerControls twice = PeerControls::parse("answer[118]=none  answer[118]=int:3", kOwn, bad);
    EXPECT_EQ(twice.answer(118).kind, PeerControls::INTEGER);
    EXPECT_EQ(twice.answer(118).value, 3);
    // Controls of another daemon are not this one's.
    PeerControls foreign = PeerControls::parse("omit=1", nullptr, bad);
    EXPECT_TRUE(foreign.empty());
    EXPECT_EQ(bad, "omit=1");
}
