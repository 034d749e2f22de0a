#include "config/ExprContext.h"

#include <cctype>
#include <cstdlib>

#include "util/cstr.h"

static bool element_value(Element* e, ExprValue& out) {
    long long i = 0;
    double f = 0;
    string s;
    switch (e->type()) {
    case GN_INTEGER:
    case GN_INT64:
        if (!e->to_int64(i)) return false;
        out = ExprValue::of_int(i);
        return true;
    case GN_BOOLEAN:
        if (!e->to_int64(i)) return false;
        out = ExprValue::of_bool(i != 0);
        return true;
    case GN_FLOAT:
        if (!e->to_float(f)) return false;
        out = ExprValue::of_float(f);
        return true;
    case GN_STRING:
        out = ExprValue::of_string(e->to_string(s));
        return true;
    default: return false;
    }
}

bool ContextScope::lookup(const char* name, ExprValue& out) {
    if (!c_) return false;
    Element* e = c_->fetch(name);
    if (!e) return false;
    const bool ok = element_value(e, out);
    e->deallocate();
    return ok;
}

template <class R, class F>
static int with_contexts(const Expr* expr, R* result, Context* c1, Context* c2, Context* c3, F evaluate) {
    ContextScope s1(c1), s2(c2), s3(c3);
    ExprScope* scopes[] = {&s1, &s2, &s3};
    return evaluate(expr, result, scopes, 3);
}

int evaluate_bool(const Expr* expr, int* result, Context* c1, Context* c2, Context* c3) {
    return with_contexts(expr, result, c1, c2, c3, expr_evaluate_bool);
}

int evaluate_int(const Expr* expr, int* result, Context* c1, Context* c2, Context* c3) {
    return with_contexts(expr, result, c1, c2, c3, expr_evaluate_int);
}

int evaluate_float(const Expr* expr, float* result, Context* c1, Context* c2, Context* c3) {
    return with_contexts(expr, result, c1, c2, c3, expr_evaluate_float);
}

ExprContext::~ExprContext() {
    for (Expr* e : stmts_) free_expr(e);
}

void ExprContext::store(Expr* stmt) {
    if (!stmt) return;
    for (Expr*& e : stmts_) {
        if (e->name.equalsNoCase(stmt->name)) {
            free_expr(e);
            e = stmt;
            return;
        }
    }
    stmts_.push_back(stmt);
}

const Expr* ExprContext::find(const char* name) const {
    for (const Expr* e : stmts_)
        if (e->name.equalsNoCase(name)) return e;
    return nullptr;
}

int ExprContext::evaluate(const char* name, ExprScope* extra1, ExprScope* extra2, ExprValue& out) {
    extra_[0] = extra1;
    extra_[1] = extra2;
    nesting_ = 0;
    const bool ok = lookup(name, out);
    extra_[0] = extra_[1] = nullptr;
    return ok ? 0 : -1;
}

bool ExprContext::lookup(const char* name, ExprValue& out) {
    const Expr* e = find(name);
    if (!e) return false;
    if (nesting_ >= kMaxNesting) return false;
    ++nesting_;
    ExprScope* scopes[] = {this, extra_[0], extra_[1]};
    const bool ok = expr_evaluate(e, scopes, 3, out) == 0;
    --nesting_;
    return ok;
}

ExprContext* create_context() { return new ExprContext; }

void free_context(ExprContext* c) { delete c; }

void store_stmt_c(Expr* stmt, ExprContext* c) {
    if (c) c->store(stmt);
    else free_expr(stmt);
}

Element* eval_c(const char* name, ExprContext* c, Context* c2, Context* c3, int* error) {
    ContextScope s2(c2), s3(c3);
    ExprValue v;
    if (!c || c->evaluate(name, &s2, &s3, v) < 0) {
        if (error) *error = 1;
        return nullptr;
    }
    if (error) *error = 0;
    switch (v.kind) {
    case ExprValue::Bool: return Element::allocate_bool(v.i != 0);
    case ExprValue::Float: return Element::allocate_float(v.f);
    case ExprValue::String: return Element::allocate_string(v.s);
    case ExprValue::Int: break;
    }
    if (v.i >= INT32_MIN && v.i <= INT32_MAX) return Element::allocate_int(static_cast<int>(v.i));
    return Element::allocate_int64(v.i);
}

int get_keyword_value_pair(const char* text, char** keyword, char** value) {
    const string t(text);
    const int eq = t.find('=');
    if (eq < 0) return 0;
    string k = t.substr(0, eq), v = t.substr(eq + 1);
    k.strip();
    v.strip();
    if (k.empty() || !(std::isalpha(static_cast<unsigned char>(k[0])) || k[0] == '_')) return 0;
    for (int i = 0; i < k.length(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(k[i])) && k[i] != '_') return 0;
    *keyword = strdupx(k);
    *value = strdupx(v);
    return 1;
}
