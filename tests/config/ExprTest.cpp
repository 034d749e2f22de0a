/*
 * Takes configuration expressions from text to result and back. scan turns one "name = expression"
 * statement into a tree the caller must free, the expr_evaluate functions compute it against an
 * ordered array of scopes, and FormatExpression2 writes it back as text that has to scan to the
 * same value. ExprText builds such statements around text from a user and refuses text that would
 * break out of its place. Fixture tests share two name tables, step and machine, where step is
 * asked first.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "config/Expr.h"
#include "config/ExprText.h"

// A scope answering names from a table, ignoring case as the contexts do.
class TableScope : public ExprScope {
public:
    // Stores the value under the lower-cased name, so a second set of "memory" after "Memory"
    // replaces the first. Returning the scope lets calls be chained.
    TableScope& set(const char* name, ExprValue v) {
        string key(name);
        values_[key.toLower().str()] = v;
        return *this;
    }
    bool lookup(const char* name, ExprValue& out) override {
        string key(name);
        auto it = values_.find(key.toLower().str());
        // A miss returns false and leaves out alone, which lets the evaluator go on to the next
        // scope.
        if (it == values_.end()) return false;
        out = it->second;
        return true;
    }

private:
    std::map<std::string, ExprValue> values_;
};

// Lets unique_ptr release a tree through free_expr instead of a plain delete. unique_ptr skips the
// deleter for a null pointer, so a refused text needs no special care.
struct ExprDeleter {
    void operator()(Expr* e) const { free_expr(e); }
};
using ExprPtr = std::unique_ptr<Expr, ExprDeleter>;

// Takes ownership of the tree scan returns. The text must include the left side, as in "X = 1"; a
// refused text gives an empty pointer.
static ExprPtr parse(const std::string& text) { return ExprPtr(scan(text.c_str())); }

class ExprTest : public ::testing::Test {
protected:
    ExprTest() {
        machine.set("LoadAvg", ExprValue::of_float(1.5)).set("Arch", ExprValue::of_string("x86_64"));
        machine.set("Memory", ExprValue::of_int(4096));
        step.set("Memory", ExprValue::of_int(100)).set("QDate", ExprValue::of_int(1000));
    }
    // Evaluates with the step scope first, then the machine scope.
    int value(const char* expr, ExprValue& out) {
        // The cases hold only the right side, and scan accepts only whole statements, so a dummy
        // name is put in front.
        ExprPtr e = parse(std::string("X = ") + expr);
        // A code apart from the evaluator's -1, so a test that expects -1 also proves that the
        // text was parsed.
        if (!e) return -2;
        // The null entry in the middle checks that the evaluator steps over an absent scope and
        // still reaches the machine.
        ExprScope* scopes[] = {&step, nullptr, &machine};
        return expr_evaluate(e.get(), scopes, 3, out);
    }
    TableScope machine, step;
};

// Kind, integer and float are all compared, so 7 / 2 must be the integer 3 and not 3.5, and -7 / 2
// must be -3, cut toward zero. 10 - 4 - 3 gives 3 only when grouped from the left; from the right
// it would be 9.
TEST_F(ExprTest, EvaluatesValuesOperatorsAndPrecedence) {
    struct Case {
        const char* expr;
        ExprValue expect;
    } cases[] = {
        {"1 + 2 * 3", ExprValue::of_int(7)},
        {"(1 + 2) * 3", ExprValue::of_int(9)},
        {"10 - 4 - 3", ExprValue::of_int(3)},
        {"24 / 4 / 2", ExprValue::of_int(3)},
        {"7 / 2", ExprValue::of_int(3)},
        {"-7 / 2", ExprValue::of_int(-3)},
        {"7.0 / 2", ExprValue::of_float(3.5)},
        {"2 * -3 + +1", ExprValue::of_int(-5)},
        {".5 + 1e1", ExprValue::of_float(10.5)},
        {"TRUE + TRUE", ExprValue::of_int(2)},
        {"3 < 4", ExprValue::of_bool(true)},
        {"2.5 >= 2", ExprValue::of_bool(true)},
        {"1 + 1 == 2", ExprValue::of_bool(true)},
        {"1 < 2 == TRUE", ExprValue::of_bool(true)},
        {"TRUE == 1", ExprValue::of_bool(true)},
        {"1 || 0 && 0", ExprValue::of_bool(true)},  // && binds tighter than ||
        {"(1 || 0) && 0", ExprValue::of_bool(false)},
        {"!(1 < 2)", ExprValue::of_bool(false)},
        {"!0.0", ExprValue::of_bool(true)},
        {"\"abc\" == \"abc\"", ExprValue::of_bool(true)},
        {"\"a\" != \"A\"", ExprValue::of_bool(true)},
        {"\"a\\\"b\" == \"a\\\"b\"", ExprValue::of_bool(true)},
        {"Arch == \"x86_64\" && loadavg < 2", ExprValue::of_bool(true)},
        {"LOADAVG * 2", ExprValue::of_float(3.0)},
        // The first scope that answers a name wins: the step's Memory, not the machine's.
        {"Memory", ExprValue::of_int(100)},
        {"QDate + 1", ExprValue::of_int(1001)},
        // A side && and || do not need may name what nobody defines.
        {"0 && Nope", ExprValue::of_bool(false)},
        {"1 || Nope", ExprValue::of_bool(true)},
    };
    for (const Case& c : cases) {
        ExprValue v;
        ASSERT_EQ(value(c.expr, v), 0) << c.expr;
        EXPECT_EQ(v.kind, c.expect.kind) << c.expr;
        EXPECT_EQ(v.i, c.expect.i) << c.expr;
        EXPECT_DOUBLE_EQ(v.f, c.expect.f) << c.expr;
    }
}

// These texts are well formed and fail only when evaluated, hence -1 and not -2. Integer results
// outside 64 bits fail instead of wrapping: -9223372036854775807 - 2 lies one below the smallest
// value. Likewise 1e308 * 10 fails because a double cannot hold it.
TEST_F(ExprTest, CannotBeEvaluated) {
    const char* cases[] = {
        "Nope > 1",          // no scope defines the name
        "1 && Nope",
        "\"a\" < \"b\"",     // strings only compare for equality
        "\"a\" == 1",
        "\"a\" + \"b\"",
        "-\"a\"",
        "!Arch",
        "1 / 0",
        "1.0 / 0",
        "9223372036854775807 + 1",
        "-9223372036854775807 - 2",
        "1e308 * 10",
    };
    for (const char* c : cases) {
        ExprValue v;
        EXPECT_EQ(value(c, v), -1) << c;
    }
}

// One tree is read as a truth value, an integer and a float. Integers are cut toward zero and
// clamped to the range of int: -2.9 gives -2, and 3000000000 gives INT_MAX. Truth is taken before
// any cutting, so a fraction counts as true.
TEST_F(ExprTest, ConvertedResults) {
    ExprScope* scopes[] = {&machine};
    struct Case {
        const char* text;
        int rc_bool, as_bool, rc_int, as_int;
        float as_float;
    } cases[] = {
        {"X = 3 > 2", 0, 1, 0, 1, 1.0f},
        {"X = 0.0", 0, 0, 0, 0, 0.0f},
        {"X = 2.9", 0, 1, 0, 2, 2.9f},
        {"X = -2.9", 0, 1, 0, -2, -2.9f},
        {"X = 3000000000", 0, 1, 0, INT_MAX, 3e9f},
        {"X = -3000000000.0", 0, 1, 0, INT_MIN, -3e9f},
        {"X = 0 - (LoadAvg)", 0, 1, 0, -1, -1.5f},
    };
    for (const Case& c : cases) {
        ExprPtr e = parse(c.text);
        ASSERT_TRUE(e) << c.text;
        // The presets are values no row expects, so a conversion that reports success without
        // writing its result is noticed.
        int b = 7, i = 7;
        float f = 7;
        EXPECT_EQ(expr_evaluate_bool(e.get(), &b, scopes, 1), c.rc_bool) << c.text;
        EXPECT_EQ(b, c.as_bool) << c.text;
        EXPECT_EQ(expr_evaluate_int(e.get(), &i, scopes, 1), c.rc_int) << c.text;
        EXPECT_EQ(i, c.as_int) << c.text;
        EXPECT_EQ(expr_evaluate_float(e.get(), &f, scopes, 1), 0) << c.text;
        EXPECT_FLOAT_EQ(f, c.as_float) << c.text;
    }
    // A string result converts to nothing, and the caller's preset stays.
    ExprPtr s = parse("X = Arch");
    int b = 5, i = 5;
    float f = 5;
    EXPECT_EQ(expr_evaluate_bool(s.get(), &b, scopes, 1), -1);
    EXPECT_EQ(expr_evaluate_int(s.get(), &i, scopes, 1), -1);
    EXPECT_EQ(expr_evaluate_float(s.get(), &f, scopes, 1), -1);
    // Both integers were preset to 5, so the sum shows in one check that neither was written.
    EXPECT_EQ(b + i, 10);
    EXPECT_EQ(f, 5.0f);
    // A null expression is an evaluation failure, not a crash; callers can pass on what scan
    // returned without testing it.
    EXPECT_EQ(expr_evaluate_bool(nullptr, &b, scopes, 1), -1);
}

// Covers missing sides, unbalanced parentheses, text left over after a complete statement, and a
// literal as the name. An integer too large for 64 bits is refused here already, while an
// overflowing sum fails only in evaluation.
TEST(ExprScanTest, RefusesWhatIsNotOneStatement) {
    const char* cases[] = {
        "", "X =", "= 1", "X 1", "X = (1", "X = 1)", "X = 1 +", "X = a & b", "X = a | b",
        "X = \"abc", "X = 1 2", "X = 1 = 2", "X = 99999999999999999999", "X = 12abc", "X = $",
        "TRUE = 1",
    };
    for (const char* c : cases) {
        string why;
        Expr* e = scan(c, why);
        EXPECT_EQ(e, nullptr) << c;
        EXPECT_FALSE(why.empty()) << c;
        // Null when the checks above hold, so free_expr has to accept null. Should scan wrongly
        // return a tree, it is still freed, as EXPECT does not leave the loop.
        free_expr(e);
    }
    ExprPtr ok = parse("Start_Expr = 1");
    ASSERT_TRUE(ok);
    // The name keeps the letter case it was written in.
    EXPECT_EQ(ok->name, "Start_Expr");
}

TEST(ExprScanTest, NestingIsBounded) {
    const int limit = Expr::kMaxDepth;
    auto nested = [](int n) { return "X = " + std::string(n, '(') + "1" + std::string(n, ')'); };
    // Joins n ones with n - 1 plus signs, so the value is n; the loop starts at 1 because the
    // first one is already there.
    auto chain = [](int n) {
        std::string s = "X = 1";
        for (int i = 1; i < n; ++i) s += " + 1";
        return s;
    };
    // Each minus sign is a level of its own, so a row of them is bounded just as parentheses are.
    auto negations = [](int n) { return "X = " + std::string(n, '-') + "1"; };
    EXPECT_TRUE(parse(nested(limit - 1)));
    EXPECT_FALSE(parse(nested(limit * 20)));
    // A chain of one operator nests nothing, however long: parsed, evaluated, formatted and
    // freed without a level of recursion per operator.
    for (int n : {limit, limit * 200}) {
        ExprPtr c = parse(chain(n));
        ASSERT_TRUE(c) << n;
        int v = 0;
        EXPECT_EQ(expr_evaluate_int(c.get(), &v, nullptr, 0), 0);
        EXPECT_EQ(v, n);
        char* text = FormatExpression2(c.get());
        ASSERT_NE(text, nullptr);
        // The first "1" takes one character and each further " + 1" four: 1 + 4(n - 1) = 4n - 3.
        // For n = 3, "1 + 1 + 1" has 9.
        EXPECT_EQ(std::strlen(text), static_cast<size_t>(n) * 4 - 3);
        std::free(text);
    }
    // The chain in a REQUIREMENTS text that lists many machines: the last alternative matches.
    std::string machines = "X = (Machine == \"m0\")";
    for (int i = 1; i < 600; ++i) machines += " || (Machine == \"m" + std::to_string(i) + "\")";
    ExprPtr req = parse(machines);
    ASSERT_TRUE(req);
    struct OneName : ExprScope {
        bool lookup(const char* name, ExprValue& out) override {
            // Compares with case, unlike TableScope, so the name has to arrive spelled as in the
            // text.
            if (std::strcmp(name, "Machine") != 0) return false;
            out = ExprValue::of_string("m599");
            return true;
        }
    } scope;
    ExprScope* scopes[] = {&scope};
    int matched = 0;
    EXPECT_EQ(expr_evaluate_bool(req.get(), &matched, scopes, 1), 0);
    // Since || stops at the first true side, a match on m599 means all 600 alternatives were
    // worked through.
    EXPECT_EQ(matched, 1);
    EXPECT_TRUE(parse(negations(limit - 1)));
    EXPECT_FALSE(parse(negations(limit * 20)));
}

// Parentheses are written only where grouping needs them: 1 - (2 - 3) is 2 and keeps them, while
// (1 - 2) - 3 is what 1 - 2 - 3 means anyway. 2.0 keeps its fraction so that it scans back as a
// float.
TEST(ExprFormatTest, WritesTextThatScansBackTheSame) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"(1 + 2) * 3", "(1 + 2) * 3"},
        {"1 + 2 * 3", "1 + 2 * 3"},
        {"1 - (2 - 3)", "1 - (2 - 3)"},
        {"(1 - 2) - 3", "1 - 2 - 3"},
        {"((LoadAvg))", "LoadAvg"},
        {"!(a && b) || -(c + 1)", "!(a && b) || -(c + 1)"},
        {"- -1", "--1"},
        {"\"q\\\"u\\\\o\" == s", "\"q\\\"u\\\\o\" == s"},
        {"2.0 + 0.1 + 1e300", "2.0 + 0.1 + 1e+300"},
        {"true != FALSE", "TRUE != FALSE"},
    };
    // Each name in the cases needs a value, because both the original tree and the one scanned
    // back are evaluated.
    TableScope names;
    names.set("a", ExprValue::of_int(1)).set("b", ExprValue::of_int(0)).set("c", ExprValue::of_int(2));
    names.set("s", ExprValue::of_string("q\"u\\o")).set("LoadAvg", ExprValue::of_float(0.25));
    ExprScope* scopes[] = {&names};
    for (const Case& c : cases) {
        ExprPtr e = parse(std::string("X = ") + c.in);
        ASSERT_TRUE(e) << c.in;
        char* text = FormatExpression2(e.get());
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.out);
        ExprPtr back = parse(std::string("X = ") + text);
        // Freed before the next ASSERT, which would leave the test on failure and leak the text.
        // It comes from malloc, so free and not delete.
        std::free(text);
        ASSERT_TRUE(back) << c.out;
        ExprValue v1, v2;
        ASSERT_EQ(expr_evaluate(e.get(), scopes, 1, v1), 0) << c.in;
        ASSERT_EQ(expr_evaluate(back.get(), scopes, 1, v2), 0) << c.out;
        EXPECT_EQ(v1.kind, v2.kind) << c.in;
        EXPECT_EQ(v1.i, v2.i) << c.in;
        // Exact equality on purpose: the written digits must give back the same double.
        EXPECT_EQ(v1.f, v2.f) << c.in;
    }
    EXPECT_EQ(FormatExpression2(nullptr), nullptr);
}

TEST(ExprTextTest, UserTextStaysOneSubExpression) {
    ExprText t;
    // Pasted as it is, "FALSE && (1) || (1)" would be true.
    EXPECT_FALSE(t.format("X = FALSE && (%s)", "1) || (1"));
    EXPECT_FALSE(t.valid());
    EXPECT_TRUE(t.error().contains("1) || (1"));
    EXPECT_EQ(t.scan(), nullptr);
    int result = 7;
    // A refused format makes scan return null, which evaluates to -1 and leaves result at 7. A
    // caller that skips the return value of format thus keeps its own default.
    EXPECT_EQ(expr_evaluate_bool(t.scan(), &result, nullptr, 0), -1);
    EXPECT_EQ(result, 7);

    const char* refused[] = {"x = 1", "\"open", "", ")(", "1 ) && (0", "a) X = (b"};
    for (const char* r : refused) {
        ExprText u;
        EXPECT_FALSE(u.format("REQUIREMENTS = (%s)", r)) << r;
        EXPECT_EQ(u.scan(), nullptr) << r;
    }

    // A whole expression keeps its own grouping inside the outer one.
    ASSERT_TRUE(t.format("X = FALSE && %s", "1 || 1"));
    EXPECT_STREQ(t.text(), "X = FALSE && (1 || 1)");
    ExprPtr e(t.scan());
    ASSERT_TRUE(e);
    EXPECT_EQ(expr_evaluate_bool(e.get(), &result, nullptr, 0), 0);
    EXPECT_EQ(result, 0);
}

TEST(ExprTextTest, LongTextIsNotCutAndFormatsAreChecked) {
    const std::string big(30000, 'a');
    const std::string user = "Name == \"" + big + "\"";
    ExprText t;
    // The template has parentheses of its own and format adds another pair, hence the doubled ones
    // in the expected text.
    ASSERT_TRUE(t.format("REQUIREMENTS = (%s)", user.c_str()));
    EXPECT_EQ(std::string(t.text()), "REQUIREMENTS = ((" + user + "))");
    TableScope names;
    names.set("name", ExprValue::of_string(big.c_str()));
    ExprScope* scopes[] = {&names};
    ExprPtr e(t.scan());
    ASSERT_TRUE(e);
    int result = 0;
    EXPECT_EQ(expr_evaluate_bool(e.get(), &result, scopes, 1), 0);
    EXPECT_EQ(result, 1);

    // The template must hold exactly one %s for the one argument: another conversion, a second %s
    // or none at all is refused. %% stands for a plain percent sign and does not count.
    EXPECT_FALSE(t.format("X = %d", "1"));
    EXPECT_FALSE(t.format("X = %s + %s", "1"));
    EXPECT_FALSE(t.format("X = 1", "1"));
    EXPECT_TRUE(t.format("X = 100 %% 7 == %s", "1")) << t.error();  // no '%' operator: scan refuses it
    EXPECT_STREQ(t.text(), "X = 100 % 7 == (1)");
    EXPECT_EQ(t.scan(), nullptr);

    ExprText a;
    // append adds the left side as it stands, though that alone is no expression; embed then adds
    // the checked operand that completes the statement.
    a.append("mh_requirements = ");
    EXPECT_TRUE(a.embed("Memory >= 512"));
    ExprPtr m(a.scan());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "mh_requirements");
}
