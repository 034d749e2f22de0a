/*
 * Checks expressions whose names are looked up in Context objects or in stored statements. The
 * fixture fills a step and a machine context that both hold Memory with different values, so the
 * result shows which one was asked first. Text goes through scan, directly or by way of ExprText,
 * and then to an evaluate function, or into an ExprContext where eval_c evaluates a statement by
 * name. The last test covers get_keyword_value_pair, which needs no context.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/Expr.h"
#include "config/ExprContext.h"
#include "config/ExprText.h"
#include "model/Context.h"

class ExprContextTest : public ::testing::Test {
protected:
    ExprContextTest() {
        step.addAttribute("QDate", Element::allocate_int(1000));
        step.addAttribute("Memory", Element::allocate_int(100));
        step.addAttribute("Class", Element::allocate_string("small"));
        machine.addAttribute("LoadAvg", Element::allocate_float(1.5));
        // This is 34359738368, whose low 32 bits are all zero; cut to 32 bits it would fail the
        // comparison with 4294967296 below.
        machine.addAttribute("Memory", Element::allocate_int64(8LL << 32));
        machine.addAttribute("Shared", Element::allocate_bool(true));
    }
    Context step, machine;
};

TEST_F(ExprContextTest, NamesResolveThroughTheContextsInOrder) {
    struct Case {
        const char* text;
        bool step_first;
        int rc, value;
    } cases[] = {
        {"X = Memory == 100", true, 0, 1},               // the step answers first
        {"X = Memory == 100", false, 0, 0},              // the machine answers first
        {"X = memory > 4294967296", false, 0, 1},        // 64-bit value, any case
        {"X = loadavg < 2 && CLASS == \"small\"", true, 0, 1},
        {"X = Shared && !FALSE", true, 0, 1},
        {"X = Nowhere > 1", true, -1, 7},                // the result stays as preset
    };
    for (const Case& c : cases) {
        Expr* e = scan(c.text);
        ASSERT_NE(e, nullptr) << c.text;
        // 7 is neither false nor true, so a failed evaluation that wrote to the result would be
        // noticed.
        int r = 7;
        Context* first = c.step_first ? &step : &machine;
        Context* second = c.step_first ? &machine : &step;
        EXPECT_EQ(evaluate_bool(e, &r, first, second, nullptr), c.rc) << c.text;
        EXPECT_EQ(r, c.value) << c.text;
        free_expr(e);
    }
    // The name before "=" is only the statement's label; the value comes from the right side, 0 -
    // 1000 with the step's QDate.
    Expr* sysprio = scan("SYSPRIO = 0 - (QDate)");
    int prio = 0;
    EXPECT_EQ(evaluate_int(sysprio, &prio, &step, nullptr, nullptr), 0);
    EXPECT_EQ(prio, -1000);
    free_expr(sysprio);
    Expr* machprio = scan("MACHPRIO = 0 - (LoadAvg)");
    float mp = 0;
    EXPECT_EQ(evaluate_float(machprio, &mp, &machine, nullptr, nullptr), 0);
    EXPECT_FLOAT_EQ(mp, -1.5f);
    // The step has no LoadAvg, so the same expression that worked for the machine now fails.
    EXPECT_EQ(evaluate_float(machprio, &mp, &step, nullptr, nullptr), -1);
    free_expr(machprio);
}

TEST_F(ExprContextTest, EmbeddedUserTextAgainstContexts) {
    ExprText t;
    ASSERT_TRUE(t.format("REQUIREMENTS = (%s)", "LoadAvg < 2 && Class == \"small\""));
    Expr* e = t.scan();
    int r = 0;
    EXPECT_EQ(evaluate_bool(e, &r, &machine, &step, nullptr), 0);
    EXPECT_EQ(r, 1);
    free_expr(e);
    // The inserted text has as many closing as opening parentheses, yet it would close the
    // template's own one: "(FALSE && (1) || (1))" is true although the template is meant to be
    // false. format therefore returns false.
    EXPECT_FALSE(t.format("DEPENDENCY = (FALSE && (%s))", "1) || (1"));
    r = 1;
    // After the refusal the earlier REQUIREMENTS text is no longer what scan gives; it would have
    // evaluated successfully against these two contexts.
    EXPECT_EQ(evaluate_bool(t.scan(), &r, &step, &machine, nullptr), -1);
}

TEST_F(ExprContextTest, NamedStatementsOfTheModifyCheck) {
    ExprContext* c = create_context();
    store_stmt_c(scan("Memory = 0"), c);
    store_stmt_c(scan("DUMMY = Memory >= 512"), c);
    int error = 0;
    Element* v = eval_c("DUMMY", c, nullptr, nullptr, &error);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(v->type(), GN_BOOLEAN);
    int i = 5;
    v->to_int(i);
    EXPECT_EQ(i, 0);
    // The caller releases each element that eval_c returns, whereas the stored statements are left
    // to free_context at the end.
    v->deallocate();

    // DUMMY is not stored again: it looks Memory up at each evaluation, so 1024 >= 512 now makes
    // it true.
    store_stmt_c(scan("MEMORY = 1024"), c);  // replaces Memory: names ignore case
    v = eval_c("dummy", c, nullptr, nullptr, &error);
    ASSERT_NE(v, nullptr);
    v->to_int(i);
    EXPECT_EQ(i, 1);
    v->deallocate();

    // The stored Memory comes before the step's own: 1024 + 1000 gives 2024, where the step's 100
    // would give 1100.
    store_stmt_c(scan("DUMMY = Memory + QDate"), c);  // QDate comes from a context
    v = eval_c("DUMMY", c, &step, nullptr, &error);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type(), GN_INTEGER);
    v->to_int(i);
    EXPECT_EQ(i, 2024);
    v->deallocate();

    // A and B need each other, so the evaluation has to notice the cycle and end with a null
    // result and error 1 instead of recursing without end.
    store_stmt_c(scan("A = B + 1"), c);
    store_stmt_c(scan("B = A + 1"), c);
    error = 0;
    EXPECT_EQ(eval_c("A", c, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(eval_c("Missing", c, nullptr, nullptr, &error), nullptr);
    store_stmt_c(nullptr, c);
    free_context(c);
}

// The keyword must be a single non-empty word, but the value may be empty and may contain further
// "=" signs.
TEST(KeywordValuePairTest, SplitsAtTheFirstEquals) {
    struct Case {
        const char* in;
        int rc;
        const char* keyword;
        const char* value;
    } cases[] = {
        {"mh_requirements = Memory >= 512", 1, "mh_requirements", "Memory >= 512"},
        {"class=small", 1, "class", "small"},
        {"A = b = c", 1, "A", "b = c"},
        {"MH_USER_LIST=", 1, "MH_USER_LIST", ""},
        {"novalue", 0, nullptr, nullptr},
        {"= x", 0, nullptr, nullptr},
        {"two words = x", 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The strings handed back are the caller's to free; starting from null keeps the frees
        // below harmless when nothing is set.
        char* k = nullptr;
        char* v = nullptr;
        EXPECT_EQ(get_keyword_value_pair(c.in, &k, &v), c.rc) << c.in;
        if (c.rc) {
            EXPECT_STREQ(k, c.keyword);
            EXPECT_STREQ(v, c.value);
        } else {
            EXPECT_EQ(k, nullptr);
        }
        std::free(k);
        std::free(v);
    }
}
