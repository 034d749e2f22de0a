#ifndef GANTREL_CONFIG_EXPR_H
#define GANTREL_CONFIG_EXPR_H

// Expressions of the configuration and of jobs (SYSPRIO, MACHPRIO, START, REQUIREMENTS, ...).
//
// `scan` parses a statement "NAME = expression" into an `Expr`. An expression is made of
// integers, floats, strings, TRUE and FALSE, names, the operators
//     ||   &&   == !=   < <= > >=   + -   * /   ! - + (unary)
// (loosest first; all binary operators group to the left) and parentheses. Names are looked up,
// at evaluation, in up to three scopes in the order given; a name none of them answers makes
// the whole evaluation fail with the distinct "cannot be evaluated" result (a negative return),
// except where && or || does not need the side that holds it.
//
// Value rules: integers are 64-bit while evaluating; an integer with a float gives a float;
// TRUE and FALSE count as 1 and 0 in arithmetic and comparisons; && || ! take any number
// (non-zero is true). Strings compare with == and != only, exactly, and only with strings.
// Division by zero, an integer overflow, a float that is not finite and any other mixing of
// types cannot be evaluated either.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/string.h"

class Context;

struct ExprValue {
    enum Kind { Int, Float, String, Bool };
    Kind kind = Int;
    int64_t i = 0;  // Int, and Bool as 0 or 1
    double f = 0;   // Float
    string s;       // String

    static ExprValue of_int(int64_t v) { ExprValue r; r.kind = Int; r.i = v; return r; }
    static ExprValue of_float(double v) { ExprValue r; r.kind = Float; r.f = v; return r; }
    static ExprValue of_string(const string& v) { ExprValue r; r.kind = String; r.s = v; return r; }
    static ExprValue of_bool(bool v) { ExprValue r; r.kind = Bool; r.i = v ? 1 : 0; return r; }
};

enum class ExprOp { None, Or, And, Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div, Not, Neg, Pos };

// One node of a parsed expression.
struct ExprNode {
    enum Kind { Literal, Name, Unary, Binary };
    Kind kind = Literal;
    ExprOp op = ExprOp::None;
    ExprValue value;  // Literal
    string name;      // Name
    std::unique_ptr<ExprNode> left, right;  // Unary uses left

    ExprNode() = default;
    // Frees the chain of left operands one by one, not one level of recursion per operator.
    ~ExprNode();
    ExprNode(const ExprNode&) = delete;
    ExprNode& operator=(const ExprNode&) = delete;
};

// A parsed statement "NAME = expression".
class Expr {
public:
    // The deepest nesting of parentheses and unary operators the parser accepts; deeper ones
    // are refused so that neither parsing, evaluating, formatting nor freeing can exhaust the
    // stack. A chain of one operator level (a || b || c ...) nests nothing: it is parsed,
    // evaluated, formatted and freed in a loop, however long.
    static constexpr int kMaxDepth = 500;

    string name;
    std::unique_ptr<ExprNode> root;
};

// The lookup seam of the evaluator: answers the value of a name, or false when it has none.
class ExprScope {
public:
    virtual ~ExprScope() {}
    virtual bool lookup(const char* name, ExprValue& out) = 0;
};

// The names the expression looks up, in the order they are written, each once (compared
// exactly). The walk keeps its own stack: a long chain of one operator nests as deep as it is
// long.
std::vector<std::string> expr_names(const Expr& e);

// Parses "NAME = expression"; null when the text is not one such statement.
Expr* scan(const char* text);
// The same, with the reason of a refusal.
Expr* scan(const char* text, string& error);
void free_expr(Expr* expr);

// Evaluates the expression of `expr` with names looked up in scopes[0..count) in order
// (null scopes are passed over). 0 with the value in `out`, or -1: cannot be evaluated.
int expr_evaluate(const Expr* expr, ExprScope* const* scopes, int count, ExprValue& out);
// The same, converted: a truth value (1 or 0), an int (saturated at the 32-bit limits, floats
// cut toward zero) or a float. A string result cannot be converted: -1, and the result stays.
int expr_evaluate_bool(const Expr* expr, int* result, ExprScope* const* scopes, int count);
int expr_evaluate_int(const Expr* expr, int* result, ExprScope* const* scopes, int count);
int expr_evaluate_float(const Expr* expr, float* result, ExprScope* const* scopes, int count);

// The same with names looked up in up to three contexts (null ones passed over) through
// `Context::fetch(const char*)`; the fetched element is converted by its type (integer, 64-bit
// integer, float, string, boolean) and deallocated. A negative return: cannot be evaluated.
int evaluate_bool(const Expr* expr, int* result, Context* c1, Context* c2, Context* c3);
int evaluate_int(const Expr* expr, int* result, Context* c1, Context* c2, Context* c3);
int evaluate_float(const Expr* expr, float* result, Context* c1, Context* c2, Context* c3);

// The expression part of `expr` as text (malloc'd; the caller frees it), or null for null.
// Parentheses are written where the grouping needs them, so the text scans back to the same
// expression.
char* FormatExpression2(const Expr* expr);

#endif
