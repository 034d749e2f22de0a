#ifndef GANTREL_CONFIG_GNMCLUSTERRECORD_H
#define GANTREL_CONFIG_GNMCLUSTERRECORD_H

// GnMClusterRecord: one cluster stanza as a job-queue daemon answers the multicluster query
// (trans/MClusterQuery.h). The host, user, group and class lists travel as one text each, the
// names separated by blanks; a list or text that the stanza leaves empty is absent: its fetch
// gives nothing, so that a reader prints no line for it.

#include <cstdint>

#include "model/FieldTable.h"
#include "trans/MClusterQuery.h"

class GnMCluster;

class GnMClusterRecord : public FieldContext<GnMClusterRecord> {
public:
    enum : GN_Specification {
        SPEC_MCR_NAME = 3900,
        SPEC_MCR_INBOUND_SCHEDD_PORT,
        SPEC_MCR_LOCAL,
        SPEC_MCR_INBOUND_HOSTS,
        SPEC_MCR_OUTBOUND_HOSTS,
        SPEC_MCR_INCLUDE_USERS,
        SPEC_MCR_EXCLUDE_USERS,
        SPEC_MCR_INCLUDE_GROUPS,
        SPEC_MCR_EXCLUDE_GROUPS,
        SPEC_MCR_INCLUDE_CLASSES,
        SPEC_MCR_EXCLUDE_CLASSES,
        SPEC_MCR_SECURE_SCHEDD_PORT,
        SPEC_MCR_MULTICLUSTER_SECURITY,
        SPEC_MCR_SSL_CIPHER_LIST,
        SPEC_MCR_ALLOW_SCALE_ACROSS,
        SPEC_MCR_MAIN_SCALE_ACROSS,
    };

    GnMClusterRecord() = default;
    // The record of a stanza.
    explicit GnMClusterRecord(const GnMCluster& stanza);

    GN_Type sub_type() const override { return MClusterQuery::GN_MCLUSTER_RECORD; }
    const char* type_name() const override { return "GnMClusterRecord"; }
    static const FieldTable<GnMClusterRecord>& fields();
    using FieldContext<GnMClusterRecord>::fetch;
    Element* fetch(GN_Specification id) override;
    // The fields the record has; an absent text is not written.
    int encode(GnStream& s) override;

    string name;
    int32_t inbound_schedd_port = 0;
    int32_t local = 0;
    string inbound_hosts;
    string outbound_hosts;
    string include_users;
    string exclude_users;
    string include_groups;
    string exclude_groups;
    string include_classes;
    string exclude_classes;
    int32_t secure_schedd_port = 0;
    string multicluster_security;
    string ssl_cipher_list;
    int32_t allow_scale_across = 0;
    int32_t main_scale_across = 0;
};

#endif
