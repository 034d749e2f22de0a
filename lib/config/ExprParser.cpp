#include "config/ExprParser.h"

bool ExprParser::fail(const char* what) {
    if (error_.empty()) error_ = string(what) + " at offset " + string(peek().pos);
    return false;
}

bool ExprParser::at_end() {
    if (peek().kind == ExprTok::End) return true;
    return fail(peek().kind == ExprTok::RParen ? "unbalanced ')'" : "unexpected text after the expression");
}

std::unique_ptr<ExprNode> ExprParser::binary(ExprOp op, std::unique_ptr<ExprNode> l, std::unique_ptr<ExprNode> r) {
    if (!l || !r) return nullptr;
    auto n = std::make_unique<ExprNode>();
    n->kind = ExprNode::Binary;
    n->op = op;
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
}

// The binary operators by level, loosest first; each level joins operands of the next.
static const struct {
    ExprTok tok;
    ExprOp op;
} kLevels[][4] = {
    {{ExprTok::Or, ExprOp::Or}},
    {{ExprTok::And, ExprOp::And}},
    {{ExprTok::Eq, ExprOp::Eq}, {ExprTok::Ne, ExprOp::Ne}},
    {{ExprTok::Lt, ExprOp::Lt}, {ExprTok::Le, ExprOp::Le}, {ExprTok::Gt, ExprOp::Gt}, {ExprTok::Ge, ExprOp::Ge}},
    {{ExprTok::Plus, ExprOp::Add}, {ExprTok::Minus, ExprOp::Sub}},
    {{ExprTok::Star, ExprOp::Mul}, {ExprTok::Slash, ExprOp::Div}},
};
static constexpr size_t kLevelCount = sizeof kLevels / sizeof kLevels[0];

std::unique_ptr<ExprNode> ExprParser::parse_binary(size_t level, int depth) {
    if (level == kLevelCount) return parse_unary(depth);
    std::unique_ptr<ExprNode> l = parse_binary(level + 1, depth);
    while (l) {
        ExprOp op = ExprOp::None;
        for (const auto& o : kLevels[level])
            if (o.op != ExprOp::None && peek().kind == o.tok) op = o.op;
        if (op == ExprOp::None) break;
        take();
        l = binary(op, std::move(l), parse_binary(level + 1, depth));
    }
    return l;
}

std::unique_ptr<ExprNode> ExprParser::parse_unary(int depth) {
    ExprOp op = peek().kind == ExprTok::Not     ? ExprOp::Not
                : peek().kind == ExprTok::Minus ? ExprOp::Neg
                : peek().kind == ExprTok::Plus  ? ExprOp::Pos
                                                : ExprOp::None;
    if (op == ExprOp::None) return parse_primary(depth);
    if (depth >= Expr::kMaxDepth) {
        fail("expression nested too deeply");
        return nullptr;
    }
    take();
    std::unique_ptr<ExprNode> operand = parse_unary(depth + 1);
    if (!operand) return nullptr;
    auto n = std::make_unique<ExprNode>();
    n->kind = ExprNode::Unary;
    n->op = op;
    n->left = std::move(operand);
    return n;
}

std::unique_ptr<ExprNode> ExprParser::parse_primary(int depth) {
    const ExprToken& t = peek();
    auto n = std::make_unique<ExprNode>();
    switch (t.kind) {
    case ExprTok::Int: n->value = ExprValue::of_int(t.ival); break;
    case ExprTok::Float: n->value = ExprValue::of_float(t.fval); break;
    case ExprTok::String: n->value = ExprValue::of_string(t.text); break;
    case ExprTok::True: n->value = ExprValue::of_bool(true); break;
    case ExprTok::False: n->value = ExprValue::of_bool(false); break;
    case ExprTok::Name:
        n->kind = ExprNode::Name;
        n->name = t.text;
        break;
    case ExprTok::LParen: {
        if (depth >= Expr::kMaxDepth) {
            fail("expression nested too deeply");
            return nullptr;
        }
        take();
        std::unique_ptr<ExprNode> inner = parse_binary(0, depth + 1);
        if (!inner) return nullptr;
        if (peek().kind != ExprTok::RParen) {
            fail("missing ')'");
            return nullptr;
        }
        take();
        return inner;
    }
    case ExprTok::End: fail("expression ends early"); return nullptr;
    default: fail("expected a value, a name or '('"); return nullptr;
    }
    take();
    return n;
}

bool ExprParser::expression(const char* text, std::unique_ptr<ExprNode>& out, string& error) {
    std::vector<ExprToken> tokens;
    if (!ExprLexer::tokenize(text, tokens, error)) return false;
    ExprParser p(std::move(tokens));
    std::unique_ptr<ExprNode> root = p.parse_binary(0, 0);
    if (!root || !p.at_end()) {
        error = p.error_;
        return false;
    }
    out = std::move(root);
    return true;
}

bool ExprParser::statement(const char* text, Expr& out, string& error) {
    std::vector<ExprToken> tokens;
    if (!ExprLexer::tokenize(text, tokens, error)) return false;
    ExprParser p(std::move(tokens));
    if (p.peek().kind != ExprTok::Name) {
        error = "a statement begins with \"NAME =\"";
        return false;
    }
    const string name = p.take().text;
    if (p.peek().kind != ExprTok::Assign) {
        error = "a statement begins with \"NAME =\"";
        return false;
    }
    p.take();
    std::unique_ptr<ExprNode> root = p.parse_binary(0, 0);
    if (!root || !p.at_end()) {
        error = p.error_;
        return false;
    }
    out.name = name;
    out.root = std::move(root);
    return true;
}
