/*
 * Parses consumable resource statements and totals a step's use of one consumable. The parser
 * splits the text into entries and marks bad names or amounts without stopping; only a broken
 * "name(amount)" form ends it early. The totals multiply requirements by instance counts. Both
 * sides hold amounts within INT64_MAX by saturating instead of wrapping.
 */
#include "job/Consumables.h"

#include <cctype>
#include <new>

#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "util/cstr.h"

namespace {

// The cast matters: the character functions are undefined for negative char values other than EOF.
bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool validName(const std::string& n) {
    if (n.empty() || !std::isalpha(static_cast<unsigned char>(n[0]))) return false;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// The amount written between the parentheses of the entry of resource `name`; returns its
// amount mark.
int parseAmount(const std::string& text, const char* name, int unitsOnMemory, int bareBytes, int64_t& out) {
    // The returns for an amount that is not valid leave this 0 in place.
    out = 0;
    size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    const size_t digits = i;
    uint64_t v = 0;
    bool over = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const uint64_t d = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, so v cannot wrap. Once set, over stays set, but the loop goes
        // on so that the text after the digits is still checked.
        if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) over = true;
        else v = v * 10 + d;
    }
    // No digit at all: covers empty parentheses and a sign, as in "-5".
    if (i == digits) return CONSUMABLE_AMOUNT_INVALID;
    while (i < text.size() && blank(text[i])) ++i;
    const size_t word = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    const std::string unit = text.substr(word, i - word);
    while (i < text.size() && blank(text[i])) ++i;
    // Anything left over makes the amount not valid, such as the ".5" of "1.5".
    if (i != text.size()) return CONSUMABLE_AMOUNT_INVALID;

    uint64_t scale = 1;
    if (isMemoryResource(name)) {
        // A bare "500" becomes 500 * 1048576 = 524288000 bytes unless bareBytes is set. An unknown
        // unit gives scale 0 and returns here, so the division below never has a zero divisor.
        if (unit.empty()) scale = bareBytes ? 1 : uint64_t{1} << 20;
        else if (!unitsOnMemory || !(scale = byteUnitSize(unit.c_str()))) return CONSUMABLE_AMOUNT_INVALID;
    } else if (!unit.empty()) {
        return CONSUMABLE_AMOUNT_INVALID;
    }
    // Dividing the limit avoids overflow in the product: for eb, INT64_MAX / 2^60 is 7, so "7 eb"
    // fits and "8 eb" is too large.
    if (over || v > static_cast<uint64_t>(INT64_MAX) / scale) {
        out = INT64_MAX;
        return CONSUMABLE_AMOUNT_TOO_LARGE;
    }
    out = static_cast<int64_t>(v * scale);
    return 0;
}

int parse(const std::string& s, int unitsOnMemory, Vector<string>& names, Vector<int64_t>& amounts,
          Vector<int>& nameMarks, Vector<int>& amountMarks, int bareBytes) {
    size_t i = 0;
    while (true) {
        while (i < s.size() && blank(s[i])) ++i;
        // The only successful end; empty or blank text gets here with no entries.
        if (i == s.size()) return CONSUMABLE_PARSE_OK;
        const size_t start = i;
        while (i < s.size() && s[i] != '(' && s[i] != ')' && !blank(s[i])) ++i;
        // The name runs to a blank or parenthesis, whatever characters it holds. In "a(1),b(2)"
        // the second name is ",b", which is marked not valid and is no syntax error.
        const std::string name = s.substr(start, i - start);
        while (i < s.size() && blank(s[i])) ++i;
        if (name.empty() || i == s.size() || s[i] != '(') return CONSUMABLE_PARSE_SYNTAX;
        const size_t close = s.find(')', i);
        if (close == std::string::npos) return CONSUMABLE_PARSE_SYNTAX;
        int nameMark = validName(name) ? 0 : CONSUMABLE_NAME_INVALID;
        // Runs before the name is inserted, so an entry cannot match itself.
        for (int k = 0; k < names.size(); ++k)
            if (stricmp(names[k].c_str(), name.c_str()) == 0) {
                nameMark |= CONSUMABLE_NAME_REPEATED;
                break;
            }
        int64_t amount = 0;
        const int amountMark = parseAmount(s.substr(i + 1, close - i - 1), name.c_str(), unitsOnMemory, bareBytes, amount);
        // The four inserts stay together so that one index addresses the same entry in every
        // array.
        names.insert(string(name));
        amounts.insert(amount);
        nameMarks.insert(nameMark);
        amountMarks.insert(amountMark);
        i = close + 1;
    }
}

uint64_t saturatedTimes(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    // The builtin catches products beyond 64 bits, the comparison those that fit in 64 bits but
    // exceed INT64_MAX.
    return __builtin_mul_overflow(a, b, &r) || r > static_cast<uint64_t>(INT64_MAX) ? static_cast<uint64_t>(INT64_MAX) : r;
}

// The amount of the list's requirement of that name (compared without case), 0 when none.
uint64_t required(const ResourceReqList& list, const char* name) {
    UiLink<GnResourceReq>* c = nullptr;
    // The first match decides; a later requirement of the same name is not added.
    for (GnResourceReq* q = list.getFirst(c); q; q = list.getNext(c))
        if (stricmp(q->name().c_str(), name) == 0) return q->amount();
    return 0;
}

uint64_t nonNegative(int32_t v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

}  // namespace

uint64_t byteUnitSize(const char* word) {
    static const char* const units[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
    // Each step up the list is another 10 bits: "mb" has index 2, giving 2^20 = 1048576.
    for (int i = 0; i < 7; ++i)
        if (stricmp(word, units[i]) == 0) return uint64_t{1} << (10 * i);
    return 0;
}

bool isMemoryResource(const char* name) {
    return name && (stricmp(name, "ConsumableMemory") == 0 || stricmp(name, "ConsumableVirtualMemory") == 0 ||
                    stricmp(name, "ConsumableLargePageMemory") == 0);
}

int ParseConsumableResourceNameCount(const string& text, int unitsOnMemory, int& count, Vector<string>& names,
                                     Vector<int64_t>& amounts, Vector<int>& nameMarks, Vector<int>& amountMarks,
                                     int& result, int bareBytes) {
    try {
        names.clear();
        amounts.clear();
        nameMarks.clear();
        amountMarks.clear();
        result = parse(text.str(), unitsOnMemory, names, amounts, nameMarks, amountMarks, bareBytes);
    } catch (const std::bad_alloc&) {
        result = CONSUMABLE_PARSE_MEMORY;
    }
    // Set on failures too, so the caller can read the entries stored before a syntax error.
    count = names.size();
    return result;
}

int64_t accountingTotalConsumableUsed(Step* step, const char* name) {
    if (!step || !name) return 0;
    uint64_t total = 0;
    auto add = [&](uint64_t v) {
        // total never exceeds INT64_MAX, so the subtraction cannot wrap.
        total = v > static_cast<uint64_t>(INT64_MAX) - total ? static_cast<uint64_t>(INT64_MAX) : total + v;
    };
    UiLink<Node>* nc = nullptr;
    for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
        const uint64_t nodeInstances =
            node->machineCount() > 0 ? static_cast<uint64_t>(node->machineCount()) : nonNegative(node->min_instances);
        UiLink<Task>* tc = nullptr;
        for (Task* t = node->tasks().next(tc); t; t = node->tasks().next(tc)) {
            // Only a count of exactly 0 falls back to the per-node figure; a negative count
            // contributes nothing. With count 0, 4 instances per node and 3 machines, a task has
            // 12 instances, so a 512 MB requirement adds 6144 MB.
            const uint64_t instances = t->instance_count != 0
                                           ? nonNegative(t->instance_count)
                                           : saturatedTimes(nonNegative(t->instances_per_node), nodeInstances);
            add(saturatedTimes(required(t->resource_reqs, name), instances));
        }
        // The node's own requirement counts once per node instance, however many tasks it has.
        add(saturatedTimes(required(node->resource_reqs, name), nodeInstances));
    }
    return static_cast<int64_t>(total);
}
