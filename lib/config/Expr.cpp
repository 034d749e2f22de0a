/*
 * Parses, evaluates and formats the expressions of configuration statements. scan() has ExprParser
 * fill a tree that the caller then owns and gives back through free_expr(). The expr_evaluate
 * functions run eval() over the tree, asking the scopes for each name, and convert the result;
 * they return 0, or -1 with the caller's result untouched. FormatExpression2() writes a tree back
 * as text with the brackets its grouping needs. Evaluation and formatting both flatten
 * left-grouped operators with left_chain(), so a long row of them does not deepen the recursion.
 */
#include "config/Expr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/ExprParser.h"
#include "util/cstr.h"

Expr* scan(const char* text, string& error) {
    auto e = std::make_unique<Expr>();
    if (!ExprParser::statement(text, *e, error)) return nullptr;
    return e.release();
}

Expr* scan(const char* text) {
    string error;
    return scan(text, error);
}

void free_expr(Expr* expr) { delete expr; }

// --- evaluation ---------------------------------------------------------------------------

static int precedence(const ExprNode* n) {
    if (n->kind == ExprNode::Unary) return 7;
    if (n->kind != ExprNode::Binary) return 8;
    switch (n->op) {
    case ExprOp::Or: return 1;
    case ExprOp::And: return 2;
    case ExprOp::Eq:
    case ExprOp::Ne: return 3;
    case ExprOp::Lt:
    case ExprOp::Le:
    case ExprOp::Gt:
    case ExprOp::Ge: return 4;
    case ExprOp::Add:
    case ExprOp::Sub: return 5;
    default: return 6;
    }
}

// The binary nodes of one chain: the node n and, down its left operands, every binary node of
// the same precedence (operators group to the left, so a || b || c is ((a || b) || c) and its
// chain is both || nodes), from the bottom up; `first` is the operand at the bottom. A chain is
// walked in a loop, so that its length costs no stack.
static void left_chain(const ExprNode* n, std::vector<const ExprNode*>& chain, const ExprNode*& first) {
    const int p = precedence(n);
    chain.clear();
    const ExprNode* cur = n;
    // For a - b + c both operators have precedence 5, so the chain is "-", "+" and `first` is a.
    // For a * b + c the chain is "+" alone and `first` is the node a * b.
    while (cur->kind == ExprNode::Binary && precedence(cur) == p) {
        chain.push_back(cur);
        cur = cur->left.get();
    }
    std::reverse(chain.begin(), chain.end());
    first = cur;
}

ExprNode::~ExprNode() {
    // Each left operand is unlinked before it goes, so that no destructor recurses down the
    // chain; the right operands and unary operands nest only as deep as the parser allows.
    while (left) {
        std::unique_ptr<ExprNode> l = std::move(left);
        // Taking the grandchild out leaves `l` without a left operand, so its destructor does not
        // enter this loop when `l` goes out of scope.
        left = std::move(l->left);
    }
}

std::vector<std::string> expr_names(const Expr& e) {
    std::vector<std::string> out;
    std::vector<const ExprNode*> todo;
    if (e.root) todo.push_back(e.root.get());
    while (!todo.empty()) {
        const ExprNode* n = todo.back();
        todo.pop_back();
        if (n->kind == ExprNode::Name) {
            const std::string name = n->name.str();
            // Each name is listed once, in the order of its first appearance; spellings that
            // differ in case count as different names.
            if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
            continue;
        }
        // Right goes on the stack before left, so that left is popped first and names come out in
        // reading order. A unary node keeps its operand in `left`.
        if (n->right) todo.push_back(n->right.get());
        if (n->left) todo.push_back(n->left.get());
    }
    return out;
}

// Bool counts as a number and keeps its value in `i`, so it can take part in arithmetic and
// comparisons.
static bool is_number(const ExprValue& v) { return v.kind != ExprValue::String; }
static double as_double(const ExprValue& v) { return v.kind == ExprValue::Float ? v.f : static_cast<double>(v.i); }

static bool truth(const ExprValue& v, bool& out) {
    // A string has no truth value: the evaluation fails instead of taking it as false.
    if (!is_number(v)) return false;
    out = v.kind == ExprValue::Float ? v.f != 0 : v.i != 0;
    return true;
}

static bool finite(double d, ExprValue& out) {
    // An overflow to infinity or a NaN makes the evaluation fail, so it never travels on as a
    // result.
    if (!std::isfinite(d)) return false;
    out = ExprValue::of_float(d);
    return true;
}

static bool arithmetic(ExprOp op, const ExprValue& a, const ExprValue& b, ExprValue& out) {
    if (!is_number(a) || !is_number(b)) return false;
    // One float operand makes the whole operation float: 7 / 2 is 3, but 7 / 2.0 is 3.5.
    if (a.kind == ExprValue::Float || b.kind == ExprValue::Float) {
        const double x = as_double(a), y = as_double(b);
        switch (op) {
        case ExprOp::Add: return finite(x + y, out);
        case ExprOp::Sub: return finite(x - y, out);
        case ExprOp::Mul: return finite(x * y, out);
        default: return y != 0 && finite(x / y, out);
        }
    }
    int64_t r = 0;
    bool overflow = false;
    switch (op) {
    case ExprOp::Add: overflow = __builtin_add_overflow(a.i, b.i, &r); break;
    case ExprOp::Sub: overflow = __builtin_sub_overflow(a.i, b.i, &r); break;
    case ExprOp::Mul: overflow = __builtin_mul_overflow(a.i, b.i, &r); break;
    default:
        // Besides zero, INT64_MIN / -1 must be kept out: its result does not fit in 64 bits, and
        // the division would be undefined.
        if (b.i == 0 || (b.i == -1 && a.i == INT64_MIN)) return false;
        r = a.i / b.i;
    }
    if (overflow) return false;
    out = ExprValue::of_int(r);
    return true;
}

static bool compare(ExprOp op, const ExprValue& a, const ExprValue& b, ExprValue& out) {
    int c;
    if (a.kind == ExprValue::String || b.kind == ExprValue::String) {
        // Strings compare only with strings, and only for equality; the 1 set below means
        // "different" and says nothing about order.
        if (a.kind != b.kind || (op != ExprOp::Eq && op != ExprOp::Ne)) return false;
        c = a.s == b.s ? 0 : 1;
    } else if (a.kind == ExprValue::Float || b.kind == ExprValue::Float) {
        const double x = as_double(a), y = as_double(b);
        c = x < y ? -1 : x > y ? 1 : 0;
    } else {
        // Integers are not compared as doubles, which cannot tell all values above 2^53 apart.
        c = a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    }
    bool r = false;
    switch (op) {
    case ExprOp::Eq: r = c == 0; break;
    case ExprOp::Ne: r = c != 0; break;
    case ExprOp::Lt: r = c < 0; break;
    case ExprOp::Le: r = c <= 0; break;
    case ExprOp::Gt: r = c > 0; break;
    default: r = c >= 0; break;
    }
    out = ExprValue::of_bool(r);
    return true;
}

// Declared ahead because apply() and eval() call each other.
static bool eval(const ExprNode* n, ExprScope* const* scopes, int count, ExprValue& out);

// Applies the binary node n to the value of its left operand, in `acc`, and its right operand:
// the result replaces `acc`.
static bool apply(const ExprNode* n, ExprValue& acc, ExprScope* const* scopes, int count) {
    ExprValue b;
    if (n->op == ExprOp::And || n->op == ExprOp::Or) {
        bool x = false, y = false;
        if (!truth(acc, x)) return false;
        // The right side is not needed once the left decides.
        if (x == (n->op == ExprOp::Or)) {
            acc = ExprValue::of_bool(x);
            return true;
        }
        if (!eval(n->right.get(), scopes, count, b) || !truth(b, y)) return false;
        // The result is a Bool whatever the operands were: 5 && 7 gives TRUE.
        acc = ExprValue::of_bool(y);
        return true;
    }
    if (!eval(n->right.get(), scopes, count, b)) return false;
    // The left value is moved out first, because `acc` also receives the result.
    ExprValue a = std::move(acc);
    switch (n->op) {
    case ExprOp::Add:
    case ExprOp::Sub:
    case ExprOp::Mul:
    case ExprOp::Div: return arithmetic(n->op, a, b, acc);
    default: return compare(n->op, a, b, acc);
    }
}

static bool eval(const ExprNode* n, ExprScope* const* scopes, int count, ExprValue& out) {
    switch (n->kind) {
    case ExprNode::Literal: out = n->value; return true;
    case ExprNode::Name:
        // Scopes are asked in order and the first that knows the name wins; null scopes are passed
        // over. A name unknown to all of them fails the evaluation.
        for (int i = 0; i < count; ++i)
            if (scopes[i] && scopes[i]->lookup(n->name, out)) return true;
        return false;
    case ExprNode::Unary: {
        ExprValue v;
        // Strings are refused here, so truth() below cannot fail.
        if (!eval(n->left.get(), scopes, count, v) || !is_number(v)) return false;
        if (n->op == ExprOp::Not) {
            bool t = false;
            truth(v, t);
            out = ExprValue::of_bool(!t);
        } else if (v.kind == ExprValue::Float) {
            out = ExprValue::of_float(n->op == ExprOp::Neg ? -v.f : v.f);
        } else {
            // The negative of INT64_MIN has no 64-bit value.
            if (n->op == ExprOp::Neg && v.i == INT64_MIN) return false;
            out = ExprValue::of_int(n->op == ExprOp::Neg ? -v.i : v.i);
        }
        return true;
    }
    case ExprNode::Binary: break;
    }
    std::vector<const ExprNode*> chain;
    const ExprNode* first = nullptr;
    left_chain(n, chain, first);
    ExprValue acc;
    if (!eval(first, scopes, count, acc)) return false;
    // For 10 - 4 - 3, `acc` goes from 10 to 6 to 3.
    for (const ExprNode* b : chain)
        if (!apply(b, acc, scopes, count)) return false;
    out = acc;
    return true;
}

int expr_evaluate(const Expr* expr, ExprScope* const* scopes, int count, ExprValue& out) {
    if (!expr || !expr->root) return -1;
    // Evaluated into a local, since a lookup may have written to its output before a later part
    // fails.
    ExprValue v;
    if (!eval(expr->root.get(), scopes, count, v)) return -1;
    out = std::move(v);
    return 0;
}

int expr_evaluate_bool(const Expr* expr, int* result, ExprScope* const* scopes, int count) {
    ExprValue v;
    bool t = false;
    if (expr_evaluate(expr, scopes, count, v) < 0 || !truth(v, t)) return -1;
    // A null `result` is allowed; the call then only tells whether the expression can be
    // evaluated.
    if (result) *result = t ? 1 : 0;
    return 0;
}

int expr_evaluate_int(const Expr* expr, int* result, ExprScope* const* scopes, int count) {
    ExprValue v;
    if (expr_evaluate(expr, scopes, count, v) < 0 || !is_number(v)) return -1;
    int32_t r;
    if (v.kind == ExprValue::Float) {
        // A NaN would fail both range tests below and reach the cast, which is undefined for it.
        if (std::isnan(v.f)) return -1;
        // Out-of-range floats are clamped before the cast: 3e9 gives INT32_MAX. Within range the
        // fraction is dropped, so 2.9 gives 2 and -2.9 gives -2.
        r = v.f >= 2147483647.0 ? INT32_MAX : v.f <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v.f);
    } else {
        r = i64toi32(v.i);
    }
    if (result) *result = r;
    return 0;
}

int expr_evaluate_float(const Expr* expr, float* result, ExprScope* const* scopes, int count) {
    ExprValue v;
    if (expr_evaluate(expr, scopes, count, v) < 0 || !is_number(v)) return -1;
    if (result) *result = static_cast<float>(as_double(v));
    return 0;
}

// --- formatting ---------------------------------------------------------------------------

static const char* op_text(ExprOp op) {
    switch (op) {
    case ExprOp::Or: return "||";
    case ExprOp::And: return "&&";
    case ExprOp::Eq: return "==";
    case ExprOp::Ne: return "!=";
    case ExprOp::Lt: return "<";
    case ExprOp::Le: return "<=";
    case ExprOp::Gt: return ">";
    case ExprOp::Ge: return ">=";
    case ExprOp::Add:
    case ExprOp::Pos: return "+";
    case ExprOp::Sub:
    case ExprOp::Neg: return "-";
    case ExprOp::Mul: return "*";
    case ExprOp::Div: return "/";
    case ExprOp::Not: return "!";
    case ExprOp::None: break;
    }
    return "";
}

static void format_value(const ExprValue& v, string& out) {
    switch (v.kind) {
    case ExprValue::Int: out += string(static_cast<long long>(v.i)); return;
    case ExprValue::Bool: out += v.i ? "TRUE" : "FALSE"; return;
    case ExprValue::Float: {
        // The shortest of 15 or 17 digits that reads back as the same number.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", v.f);
        // 0.1 reads back from 15 digits; 1.0 / 3 does not and is written as 0.33333333333333331.
        if (std::strtod(buf, nullptr) != v.f) std::snprintf(buf, sizeof buf, "%.17g", v.f);
        out += buf;
        // Keep it a float when it reads back.
        if (!std::strpbrk(buf, ".eEn")) out += ".0";
        return;
    }
    case ExprValue::String:
        out += '"';
        for (int i = 0; i < v.s.length(); ++i) {
            // Quotes and backslashes get a backslash in front, so that a quote inside the text
            // does not end the string.
            if (v.s[i] == '"' || v.s[i] == '\\') out += '\\';
            out += v.s[i];
        }
        out += '"';
        return;
    }
}

static void format(const ExprNode* n, string& out) {
    switch (n->kind) {
    case ExprNode::Literal: format_value(n->value, out); return;
    case ExprNode::Name: out += n->name; return;
    case ExprNode::Unary: {
        out += op_text(n->op);
        // Only a binary operand needs brackets: -(a + b) without them would mean (-a) + b.
        const bool paren = precedence(n->left.get()) < 7;
        if (paren) out += '(';
        format(n->left.get(), out);
        if (paren) out += ')';
        return;
    }
    case ExprNode::Binary: break;
    }
    const int p = precedence(n);
    std::vector<const ExprNode*> chain;
    const ExprNode* first = nullptr;
    left_chain(n, chain, first);
    // Strictly lower is enough on the left, as an operand of equal precedence has already become
    // part of the chain. (a + b) * c keeps its brackets.
    const bool lparen = precedence(first) < p;
    if (lparen) out += '(';
    format(first, out);
    if (lparen) out += ')';
    for (const ExprNode* b : chain) {
        // Equal precedence needs brackets on the right: a - (b - c) without them would be
        // regrouped as (a - b) - c.
        const bool rparen = precedence(b->right.get()) <= p;
        out += ' ';
        out += op_text(b->op);
        out += ' ';
        if (rparen) out += '(';
        format(b->right.get(), out);
        if (rparen) out += ')';
    }
}

char* FormatExpression2(const Expr* expr) {
    if (!expr || !expr->root) return nullptr;
    string text;
    format(expr->root.get(), text);
    // The text is a heap copy that the caller must free; an absent or empty expression gives null
    // instead.
    return strdupx(text);
}
