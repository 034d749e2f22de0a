#include "FuzzTargets.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigReader.h"
#include "config/Expr.h"
#include "config/GnMCluster.h"
#include "job/AdapterReq.h"
#include "model/Element.h"
#include "job/GnAdapter.h"
#include "job/GnMachine.h"
#include "job/GnMachineGroup.h"
#include "job/GnMachineGroupInstance.h"
#include "job/GnNetworkUsage.h"
#include "job/GnResourceList.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/GnRunclass.h"
#include "job/GnRunpolicy.h"
#include "job/ResourceReqList.h"
#include "job/Status.h"
#include "job/Step.h"
#include "stream/GnStream.h"
#include "torus/MhMachine.h"
#include "util/BitArray.h"
#include "model/ContextList.h"
#include "model/ListStream.h"
#include "util/PeerVersion.h"
#include "util/Vector.h"

namespace {

// The model classes a peer's record may name: making one of each links their sources, and with
// them their registrations with the context factory, into every program of these targets.
void linkModelClasses() {
    static const bool linked = [] {
        Context* made[] = {new GnResourceReq, new GnResourceList, new ResourceReqList, new GnMachineGroup,
                           new GnMachine,     Job::allocate(),    new GnRunclass,      new GnNetworkUsage,
                           Step::allocate(),  new GnAdapter,      new AdapterReq,      new GnMachineGroupInstance,
                           new GnRunpolicy,   new GnResource,     new GnMCluster};
        for (Context* c : made) {
            c->get_ref("fuzz");
            c->rel_ref("fuzz");
        }
        return true;
    }();
    (void)linked;
}

// A decoding memory stream over one record whose body is the bytes.
std::unique_ptr<GnStream> recordOf(const uint8_t* data, size_t size) {
    linkModelClasses();
    std::vector<char> raw(4 + size);
    uint32_t mark = htonl(0x80000000u | static_cast<uint32_t>(size));
    std::memcpy(raw.data(), &mark, 4);
    if (size) std::memcpy(raw.data() + 4, data, size);
    datum d;
    d.data = raw.data();
    d.len = static_cast<int>(raw.size());
    auto s = std::make_unique<GnStream>(&d, true);
    d.data = nullptr;
    return s;
}

// Writes the object back, as a daemon does with what it decoded and passes on.
void encodeBack(Element& e) {
    GnStream out(nullptr, false);
    e.route(out);
}

// The machines that list decodes registered: the registry keeps them otherwise, from one input
// to the next.
void forgetMachines() {
    for (Machine* m : Machine::machines()) {
        Machine::remove_machine(m);
        m->rel_ref("fuzz");
    }
}

// A selector byte taken from the front of the input: the peer's protocol version (the forms
// below 100 and 200 differ) in the high bits, the variant in the low ones.
struct Selector {
    int variant = 0;
    int version = kAssumedPeerVersion;
};
bool takeSelector(const uint8_t*& data, size_t& size, Selector& sel) {
    if (size < 1) return false;
    static const int versions[] = {kAssumedPeerVersion, 199, 99, 200};
    sel.variant = data[0] & 0x3f;
    sel.version = versions[data[0] >> 6];
    ++data;
    --size;
    return true;
}

// Decodes the record into a new list of type L, in the tagged or the fast form, and writes the
// list back in both.
template <class L>
void decodeList(GnStream& s, bool fast) {
    L* list = new L;
    list->get_ref("fuzz");
    if (fast) {
        if (list->routeFastPath(s)) {
            GnStream out(nullptr, false);
            list->routeFastPath(out);
            encodeBack(*list);
        }
    } else {
        Element* e = list;
        if (Element::route_decode(s, e)) encodeBack(*list);
    }
    list->rel_ref("fuzz");
}

template <class T>
void decodeVector(GnStream& s) {
    Vector<T> v;
    if (v.route(s)) {
        GnStream out(nullptr, false);
        v.route(out);
    }
    if constexpr (std::is_same_v<T, char*>) {
        s.xdrs->x_op = XDR_FREE;
        v.route(s);
    } else if constexpr (std::is_same_v<T, Element*>) {
        for (int i = 0; i < v.size(); ++i) disposeUnlinked(v[i]);
    }
}

// Formats an expression; the text must scan back to an expression that formats the same.
void checkFormat(const Expr* e) {
    char* text = FormatExpression2(e);
    if (!text) std::abort();
    std::string statement = std::string("X = ") + text;
    Expr* again = scan(statement.c_str());
    if (!again) std::abort();
    char* text2 = FormatExpression2(again);
    if (!text2 || std::strcmp(text, text2) != 0) std::abort();
    std::free(text2);
    free_expr(again);
    std::free(text);
}

// Answers every name: integers for names that start with a letter before 'n', texts after.
class AnyName : public ExprScope {
public:
    bool lookup(const char* name, ExprValue& out) override {
        if (!name || !*name) return false;
        char c = static_cast<char>(*name | 0x20);
        if (c == 'z') return false;  // and some names nobody answers
        out = c < 'n' ? ExprValue::of_int(static_cast<int64_t>(std::strlen(name))) : ExprValue::of_string(name);
        return true;
    }
};

}  // namespace

int fuzz_element(const uint8_t* data, size_t size) {
    auto s = recordOf(data, size);
    Element* e = nullptr;
    if (Element::route_decode(*s, e)) {
        encodeBack(*e);
        disposeUnlinked(e);
    }
    forgetMachines();
    return 0;
}

int fuzz_context_list(const uint8_t* data, size_t size) {
    Selector sel;
    if (!takeSelector(data, size, sel)) return 0;
    setPeerProtocolVersionOverride(sel.version);
    auto s = recordOf(data, size);
    bool fast = sel.variant & 1;
    switch ((sel.variant >> 1) % 4) {
    case 0: decodeList<GnResourceList>(*s, fast); break;
    case 1: decodeList<ResourceReqList>(*s, fast); break;
    case 2: decodeList<ContextList<GnNetworkUsage>>(*s, fast); break;
    default: decodeList<ContextList<GnMCluster>>(*s, fast); break;
    }
    setPeerProtocolVersionOverride(-1);
    forgetMachines();
    return 0;
}

int fuzz_attributed_list(const uint8_t* data, size_t size) {
    Selector sel;
    if (!takeSelector(data, size, sel)) return 0;
    setPeerProtocolVersionOverride(sel.version);
    auto s = recordOf(data, size);
    bool fast = sel.variant & 1;
    if ((sel.variant >> 1) % 2 == 0)
        decodeList<Node::MachineList>(*s, fast);
    else
        decodeList<Step::machine_list_t>(*s, fast);
    setPeerProtocolVersionOverride(-1);
    forgetMachines();
    return 0;
}

int fuzz_vector(const uint8_t* data, size_t size) {
    Selector sel;
    if (!takeSelector(data, size, sel)) return 0;
    auto s = recordOf(data, size);
    switch (sel.variant % 9) {
    case 0: decodeVector<int>(*s); break;
    case 1: decodeVector<unsigned>(*s); break;
    case 2: decodeVector<int64_t>(*s); break;
    case 3: decodeVector<double>(*s); break;
    case 4: decodeVector<string>(*s); break;
    case 5: decodeVector<char*>(*s); break;
    case 6: decodeVector<BitArray>(*s); break;
    case 7: decodeVector<Vector<string>>(*s); break;
    default: decodeVector<Element*>(*s); break;
    }
    forgetMachines();
    return 0;
}

int fuzz_config(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ConfigFileText out;
    string error;
    ConfigReader::read_text(text.c_str(), "fuzz.cfg", out, error);
    return 0;
}

int fuzz_expr(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    string error;
    Expr* e = scan(text.c_str(), error);
    if (!e) return 0;
    AnyName names;
    ExprScope* scopes[] = {&names};
    ExprValue v;
    expr_evaluate(e, scopes, 1, v);
    int b = 0, i = 0;
    float f = 0;
    expr_evaluate_bool(e, &b, scopes, 1);
    expr_evaluate_int(e, &i, scopes, 1);
    expr_evaluate_float(e, &f, scopes, 1);
    checkFormat(e);
    free_expr(e);
    return 0;
}

int fuzz_torus_picture(const uint8_t* data, size_t size) {
    auto s = recordOf(data, size);
    auto* m = new MhMachine;
    m->get_ref("fuzz");
    if (m->routeFastPath(*s)) {
        GnStream out(nullptr, false);
        m->routeFastPath(out);
    }
    m->rel_ref("fuzz");
    return 0;
}

const FuzzTarget* fuzz_targets(int& count) {
    static const FuzzTarget targets[] = {
        {"element", fuzz_element},         {"context_list", fuzz_context_list}, {"attributed_list", fuzz_attributed_list},
        {"vector", fuzz_vector},           {"config", fuzz_config},             {"expr", fuzz_expr},
        {"torus_picture", fuzz_torus_picture},
    };
    count = static_cast<int>(sizeof targets / sizeof targets[0]);
    return targets;
}
