#ifndef GANTREL_CONFIG_EXPRPARSER_H
#define GANTREL_CONFIG_EXPRPARSER_H

// Recursive-descent parser of the expression language (grammar in config/Expr.h).

#include <memory>
#include <vector>

#include "config/Expr.h"
#include "config/ExprLexer.h"

class ExprParser {
public:
    // Parses "NAME = expression" covering the whole text.
    static bool statement(const char* text, Expr& out, string& error);
    // Parses one expression covering the whole text (no "NAME =").
    static bool expression(const char* text, std::unique_ptr<ExprNode>& out, string& error);

private:
    explicit ExprParser(std::vector<ExprToken> tokens) : t_(std::move(tokens)) {}

    // Binary operators of `level` and tighter (0 is ||); `depth` counts nested parentheses
    // and unary operators.
    std::unique_ptr<ExprNode> parse_binary(size_t level, int depth);
    std::unique_ptr<ExprNode> parse_unary(int depth);
    std::unique_ptr<ExprNode> parse_primary(int depth);
    // A binary node over `l` and `r`; null when either is null.
    std::unique_ptr<ExprNode> binary(ExprOp op, std::unique_ptr<ExprNode> l, std::unique_ptr<ExprNode> r);
    bool at_end();
    bool fail(const char* what);

    const ExprToken& peek() const { return t_[pos_]; }
    ExprToken take() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }

    std::vector<ExprToken> t_;
    size_t pos_ = 0;
    string error_;
};

#endif
