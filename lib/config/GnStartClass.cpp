/*
 * Parses a start rule from expression tokens into class limits and a list of excluded classes. The
 * terms are read in one loop into a local rule, which replaces the caller's rule once the whole
 * text is accepted.
 */
#include "config/GnStartClass.h"

#include <vector>

#include "config/ExprLexer.h"

bool GnStartClass::parse(const string& text, GnStartClass& out, string& why) {
    // The index has no bounds test, so the parse needs an End token to close the list.
    std::vector<ExprToken> t;
    if (!ExprLexer::tokenize(text, t, why)) return false;
    GnStartClass rule;
    size_t i = 0;
    auto fail = [&](const char* what) {
        why = string("expected ") + what + " at offset " + string(t[i].pos);
        return false;
    };
    auto expect = [&](ExprTok k, const char* what) {
        if (t[i].kind != k) return fail(what);
        ++i;
        return true;
    };
    while (true) {
        const bool paren = t[i].kind == ExprTok::LParen;
        if (paren) ++i;
        if (t[i].kind != ExprTok::Name) return fail("a class name");
        const string name = t[i++].text;
        // Subtraction is accepted after "allclasses" alone; the excluded names go into one list
        // shared by all terms of the rule.
        while (t[i].kind == ExprTok::Minus) {
            ++i;
            if (!name.equalsNoCase("allclasses")) {
                why = "only \"allclasses\" can leave classes out, at offset " + string(t[i].pos);
                return false;
            }
            if (t[i].kind != ExprTok::Name) return fail("a class name");
            rule.excluded.insert(t[i++].text);
        }
        if (!expect(ExprTok::Lt, "'<'")) return false;
        // The bound is tested before the cast, so a larger number is refused instead of being cut
        // down to an int.
        if (t[i].kind != ExprTok::Int || t[i].ival > INT32_MAX) return fail("a limit");
        rule.names.insert(name);
        rule.limits.insert(static_cast<int>(t[i++].ival));
        if (paren && !expect(ExprTok::RParen, "')'")) return false;
        if (t[i].kind == ExprTok::End) break;
        if (!expect(ExprTok::And, "'&&'")) return false;
    }
    out = rule;
    return true;
}
