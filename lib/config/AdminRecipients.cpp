/*
 * Joins the administrator names of this_cluster into one text for mail.
 */
#include "config/AdminRecipients.h"

#include "config/GnCluster.h"
#include "config/GnConfig.h"

bool admin_recipients(string& recipients) {
    recipients.clear();
    GnCluster* c = GnConfig::this_cluster;
    // An empty first name counts as none configured, even if others follow.
    if (!c || c->admins.size() == 0 || c->admins[0].empty()) return false;
    for (int i = 0; i < c->admins.size(); ++i) {
        recipients += c->admins[i];
        recipients += " ";
    }
    return true;
}
