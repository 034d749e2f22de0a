#ifndef GANTREL_CONFIG_EXPRCONTEXT_H
#define GANTREL_CONFIG_EXPRCONTEXT_H

// Named statements evaluated together (the job-modify command's check of a requirement):
//
//     ExprContext* c = create_context();
//     store_stmt_c(scan("Memory = 0"), c);
//     store_stmt_c(scan("DUMMY = Memory >= 512"), c);
//     int err = 0;
//     Element* v = eval_c("DUMMY", c, nullptr, nullptr, &err);   // a Boolean element
//
// A name in a statement is answered by the statement of that name (case ignored), else by the
// two contexts given to eval_c.

#include <memory>
#include <vector>

#include "config/Expr.h"
#include "model/Context.h"

// Answers names from a context's fetch(const char*).
class ContextScope : public ExprScope {
public:
    explicit ContextScope(Context* c) : c_(c) {}
    bool lookup(const char* name, ExprValue& out) override;

private:
    Context* c_;
};

class ExprContext : public ExprScope {
public:
    ExprContext() = default;
    ~ExprContext() override;
    ExprContext(const ExprContext&) = delete;
    ExprContext& operator=(const ExprContext&) = delete;

    // Takes the statement; one of the same name is replaced.
    void store(Expr* stmt);
    const Expr* find(const char* name) const;
    // Evaluates the statement of that name with the extra scopes after this one.
    int evaluate(const char* name, ExprScope* extra1, ExprScope* extra2, ExprValue& out);

    bool lookup(const char* name, ExprValue& out) override;

    // Statements naming each other nest at most this deep (a loop of names fails).
    static constexpr int kMaxNesting = 32;

private:
    std::vector<Expr*> stmts_;
    ExprScope* extra_[2] = {nullptr, nullptr};
    int nesting_ = 0;
};

ExprContext* create_context();
void free_context(ExprContext* c);
// Stores a statement in the context (which then owns it); a null statement is ignored.
void store_stmt_c(Expr* stmt, ExprContext* c);
// The value of the named statement as a new element (Boolean 21, integer 29, float 27,
// string 55), released with deallocate(); null with *error set to 1 when there is no such
// statement or it cannot be evaluated.
Element* eval_c(const char* name, ExprContext* c, Context* c2, Context* c3, int* error);

// Splits "keyword=value" at the first '='; blanks around both parts are dropped. 1 with
// malloc'd copies in *keyword and *value (free them) when the keyword is a name; the value may
// be empty. 0 otherwise, with nothing allocated.
int get_keyword_value_pair(const char* text, char** keyword, char** value);

#endif
