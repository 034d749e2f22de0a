/*
 * Holds two layers of values and answers with the one in force: what a cluster record pushed, else
 * the public fields. Pushed values are copied out under cluster_lock_, so a caller keeps a whole
 * value while another thread replaces the record. The idle time of kept connections is read from
 * an atomic copy instead, which setClusterValues and clearClusterValues keep in step with the
 * record.
 */
#include "trans/TransSettings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

void TransSettings::setClusterValues(const ClusterValues& values) {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    cluster_ = values;
    cluster_idle_ms_ = values.connection_idle_ms;
}

void TransSettings::clearClusterValues() {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    cluster_.reset();
    cluster_idle_ms_ = 0;
}

bool TransSettings::isAdministrator(const string& name) const {
    if (name.empty()) return false;
    std::lock_guard<std::mutex> hold(cluster_lock_);
    // The pushed list replaces the field even when it is empty, and then nobody is an
    // administrator.
    for (const string& a : cluster_ ? cluster_->admins : admins)
        if (a == name) return true;
    return false;
}

const char* TransSettings::mungeSocket() const {
    if (!munge_socket.empty()) return munge_socket.c_str();
    const char* env = std::getenv("GANTREL_MUNGE_SOCKET");
    return env && *env ? env : nullptr;
}

TransSettings& TransSettings::current() {
    static TransSettings settings;
    return settings;
}

string TransSettings::commDirectory() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    return cluster_ ? cluster_->comm_directory : comm_directory;
}

string TransSettings::centralManager() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    return cluster_ ? cluster_->central_manager : central_manager;
}

int TransSettings::streamPort() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    return cluster_ ? cluster_->stream_port : stream_port;
}

int TransSettings::collectorPort() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    return cluster_ ? cluster_->collector_port : collector_port;
}

int TransSettings::masterStreamPort() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    return cluster_ ? cluster_->master_stream_port : master_stream_port;
}

int TransSettings::masterDgramPort() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    return cluster_ ? cluster_->master_dgram_port : master_dgram_port;
}

int TransSettings::scheddStreamPort() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    return cluster_ ? cluster_->schedd_stream_port : schedd_stream_port;
}

int TransSettings::startdStreamPort() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    return cluster_ ? cluster_->startd_stream_port : startd_stream_port;
}

int TransSettings::regmgrStreamPort() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    return cluster_ ? cluster_->regmgr_stream_port : regmgr_stream_port;
}

int TransSettings::resdStreamPort() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    return cluster_ ? cluster_->resd_stream_port : resd_stream_port;
}

string TransSettings::uidName() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    // An empty account in the record counts as unset, unlike the directory and the ports above,
    // which are taken as they stand.
    return cluster_ && !cluster_->uid_name.empty() ? cluster_->uid_name : uid_name;
}

string TransSettings::homeDirectory() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    return cluster_ && !cluster_->home.empty() ? cluster_->home : home;
}

int TransSettings::writeTimeoutMs() const {
    std::lock_guard<std::mutex> hold(cluster_lock_);
    return cluster_ && cluster_->write_timeout_ms != 0 ? cluster_->write_timeout_ms : write_timeout_ms;
}

int TransSettings::connectionIdleMs() const {
    const int cluster_ms = cluster_idle_ms_.load();
    // A 0 defers to the field, a negative record value does not: with -1 pushed and a field of
    // 5000 the result is 0, no connection kept.
    const int ms = cluster_ms != 0 ? cluster_ms : connection_idle_ms;
    return ms > 0 ? ms : 0;
}

int TransSettings::keptConnectionWaitMs() const {
    // With the default fields this is 2 * 5000 + 10000 = 20000 ms. The sum is made in 64 bits and
    // capped, so that long settings cannot overflow int.
    const int64_t ms = 2 * int64_t{connectionIdleMs()} + std::max(first_record_timeout_ms, 0);
    return static_cast<int>(std::min<int64_t>(ms, INT32_MAX));
}

int TransSettings::pendingConnectionsBound() const {
    if (max_pending_connections < 0) return 0;
    // The default total of 2048 gives 1024. A total of 1 would halve to 0, which means no bound,
    // hence the floor of 1.
    return max_pending_connections > 0 ? max_pending_connections : std::max(1, max_connections / 2);
}
