#ifndef GANTREL_JOB_FAIRSHARE_H
#define GANTREL_JOB_FAIRSHARE_H

// The process-wide fair-share settings: the switch, non-zero when fair share is configured, and
// the interval and total shares of the local cluster record in force.
class FairShare {
public:
    static int isOn;
    // The names of the orders to the job-queue daemons, by order code (0 reset, 1 restore).
    static const char* const fair_share_orders[2];

    // FAIR_SHARE_INTERVAL (hours) and FAIR_SHARE_TOTAL_SHARES of the local cluster record; 0
    // without a configuration in force.
    static int fair_share_interval();
    static int fair_share_total_shares();
    // Whether the configuration in force turns fair share on: FAIR_SHARE_TOTAL_SHARES and
    // FAIR_SHARE_INTERVAL both above 0.
    static bool configuredOn();
    // isOn from configuredOn.
    static void takeConfiguration();
    // The settings' trace line under the fair-share category, labelled with `label` (the
    // routine's own name when null).
    static void printData(const char* label);
};

#endif
