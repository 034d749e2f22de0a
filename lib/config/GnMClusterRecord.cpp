#include "config/GnMClusterRecord.h"

#include "config/GnMCluster.h"
#include "model/Context.h"

namespace {

string joined(const Vector<string>& v) {
    string s;
    for (int i = 0; i < v.size(); ++i) {
        if (i > 0) s += " ";
        s += v[i];
    }
    return s;
}

}  // namespace

GnMClusterRecord::GnMClusterRecord(const GnMCluster& c)
    : name(c.name()),
      inbound_schedd_port(c.inbound_schedd_port),
      local(c.local),
      inbound_hosts(joined(c.inbound_schedds)),
      outbound_hosts(joined(c.outbound_schedds)),
      include_users(joined(c.include_users)),
      exclude_users(joined(c.exclude_users)),
      include_groups(joined(c.include_groups)),
      exclude_groups(joined(c.exclude_groups)),
      include_classes(joined(c.include_classes)),
      exclude_classes(joined(c.exclude_classes)),
      secure_schedd_port(c.secure_schedd_port),
      multicluster_security(c.multicluster_security),
      ssl_cipher_list(c.ssl_cipher_list),
      allow_scale_across(c.allow_scale_across),
      main_scale_across(c.main_scale_across) {}

const FieldTable<GnMClusterRecord>& GnMClusterRecord::fields() {
    using R = GnMClusterRecord;
    static const FieldTable<R> t{
        {SPEC_MCR_NAME, "McrName", &R::name},
        {SPEC_MCR_INBOUND_SCHEDD_PORT, "McrInboundScheddPort", &R::inbound_schedd_port},
        {SPEC_MCR_LOCAL, "McrLocal", &R::local},
        {SPEC_MCR_INBOUND_HOSTS, "McrInboundHosts", &R::inbound_hosts},
        {SPEC_MCR_OUTBOUND_HOSTS, "McrOutboundHosts", &R::outbound_hosts},
        {SPEC_MCR_INCLUDE_USERS, "McrIncludeUsers", &R::include_users},
        {SPEC_MCR_EXCLUDE_USERS, "McrExcludeUsers", &R::exclude_users},
        {SPEC_MCR_INCLUDE_GROUPS, "McrIncludeGroups", &R::include_groups},
        {SPEC_MCR_EXCLUDE_GROUPS, "McrExcludeGroups", &R::exclude_groups},
        {SPEC_MCR_INCLUDE_CLASSES, "McrIncludeClasses", &R::include_classes},
        {SPEC_MCR_EXCLUDE_CLASSES, "McrExcludeClasses", &R::exclude_classes},
        {SPEC_MCR_SECURE_SCHEDD_PORT, "McrSecureScheddPort", &R::secure_schedd_port},
        {SPEC_MCR_MULTICLUSTER_SECURITY, "McrMulticlusterSecurity", &R::multicluster_security},
        {SPEC_MCR_SSL_CIPHER_LIST, "McrSslCipherList", &R::ssl_cipher_list},
        {SPEC_MCR_ALLOW_SCALE_ACROSS, "McrAllowScaleAcross", &R::allow_scale_across},
        {SPEC_MCR_MAIN_SCALE_ACROSS, "McrMainScaleAcross", &R::main_scale_across},
    };
    return t;
}

Element* GnMClusterRecord::fetch(GN_Specification id) {
    const string* text = nullptr;
    switch (id) {
    case SPEC_MCR_INBOUND_HOSTS: text = &inbound_hosts; break;
    case SPEC_MCR_OUTBOUND_HOSTS: text = &outbound_hosts; break;
    case SPEC_MCR_INCLUDE_USERS: text = &include_users; break;
    case SPEC_MCR_EXCLUDE_USERS: text = &exclude_users; break;
    case SPEC_MCR_INCLUDE_GROUPS: text = &include_groups; break;
    case SPEC_MCR_EXCLUDE_GROUPS: text = &exclude_groups; break;
    case SPEC_MCR_INCLUDE_CLASSES: text = &include_classes; break;
    case SPEC_MCR_EXCLUDE_CLASSES: text = &exclude_classes; break;
    case SPEC_MCR_MULTICLUSTER_SECURITY: text = &multicluster_security; break;
    case SPEC_MCR_SSL_CIPHER_LIST: text = &ssl_cipher_list; break;
    default: break;
    }
    if (text && text->empty()) return nullptr;
    return FieldContext<GnMClusterRecord>::fetch(id);
}

int GnMClusterRecord::encode(GnStream& s) {
    if (!Context::encode(s)) return 0;
    for (int id = SPEC_MCR_NAME; id <= SPEC_MCR_MAIN_SCALE_ACROSS; ++id) {
        Element* e = fetch(id);
        if (!e) continue;
        e->deallocate();
        if (!route_variable(s, id)) return 0;
    }
    return 1;
}

namespace {
Context* makeRecord() { return new GnMClusterRecord; }
const bool kRegistered = (GnMClusterRecord::fields(),
                          context_factory().add_context_allocator(MClusterQuery::GN_MCLUSTER_RECORD, makeRecord), true);
}  // namespace
