#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/GnError.h"
#include "support/CapturePrinter.h"

namespace {

// info (severity 0) -> bad (1) -> worse (1)
GnError* threeErrors() {
    GnError* head = new GnError(D_ERROR, 0, string("info\n"));
    head->append(new GnError(D_ERROR, 1, string("bad\n")));
    head->append(new GnError(D_ERROR, 1, string("worse\n")));
    return head;
}

TEST(GnErrorTest, CatalogueFormFormatsTheDefaultTextWithItsArguments) {
    GnError e(D_ERROR | D_CATALOG, 1, 2, 215,
              "%1$s: 2512-590 Syntax error: The consumable resource \"%2$s\" is specified twice.\n", "gnmodify",
              "ConsumableCpus");
    EXPECT_EQ(e.text(), "gnmodify: 2512-590 Syntax error: The consumable resource \"ConsumableCpus\" is specified twice.\n");
    EXPECT_EQ(e.severity(), 1);
    EXPECT_EQ(e.mask(), D_ERROR | D_CATALOG);
    EXPECT_EQ(e.next, nullptr);
}

TEST(GnErrorTest, ExplainIntoTextJoinsTheChainInOrder) {
    GnError* chain = threeErrors();
    string text("left over");
    EXPECT_EQ(chain->explain(text), "info\nbad\nworse\n");
    EXPECT_EQ(&chain->explain(text), &text);
    delete chain;
}

TEST(GnErrorTest, ExplainUnderAMaskWritesEveryMessageOnlyWhenThePrinterTakesTheMask) {
    GnError* chain = threeErrors();
    {
        ScopedCapture cap(D_SCHED);
        chain->explain(D_SCHED);
        EXPECT_EQ(cap->lines(), (std::vector<std::string>{"info\n", "bad\n", "worse\n"}));
        cap->clear();
        chain->explain(D_ADAPTER);  // a category the printer does not take
        EXPECT_TRUE(cap->lines().empty());
        chain->explain(1, 0);  // the whole chain under the always mask
        EXPECT_EQ(cap->all(), "info\nbad\nworse\n");
    }
    delete chain;
}

TEST(GnErrorTest, ExplainOneSeverityWritesOnlyItsMessagesOnTheDefaultPrinter) {
    GnError* chain = threeErrors();
    {
        ScopedCapture cap(0);  // only the always lines
        chain->explain(1, 1);
        EXPECT_EQ(cap->all(), "bad\nworse\n");
        cap->clear();
        chain->explain(0, 1);
        EXPECT_EQ(cap->all(), "info\n");
        cap->clear();
        chain->explain(2, 1);
        EXPECT_TRUE(cap->lines().empty());
    }
    delete chain;
}

TEST(GnErrorTest, AppendHangsAChainBehindTheLastElementWithoutLoops) {
    // As a gatherer does: the new chain becomes the head, the gathered one follows it.
    GnError* gathered = new GnError(D_SCHED, 1, string("a\n"));
    gathered->append(new GnError(D_SCHED, 1, string("b\n")));
    GnError* fresh = new GnError(D_SCHED, 1, string("c\n"));
    GnError* head = fresh->append(gathered);
    EXPECT_EQ(head, fresh);
    string text;
    EXPECT_EQ(head->explain(text), "c\na\nb\n");

    head->append(nullptr);
    head->append(head);        // itself
    head->append(gathered->next);  // an element already in the chain
    EXPECT_EQ(head->explain(text), "c\na\nb\n");
    delete head;  // the whole chain; ASan reports any leak or double delete
}

}  // namespace
