#ifndef GANTREL_CM_SCHEDWINDOW_H
#define GANTREL_CM_SCHEDWINDOW_H

// SchedWindow: one data-staging scheduling window of the data-staging scheduler object
// (DstgSchedHelper), which owns it. The window's period, machines and steps are filled by the
// data-staging work.

class SchedWindow {
public:
    SchedWindow() = default;
    virtual ~SchedWindow() = default;
    SchedWindow(const SchedWindow&) = delete;
    SchedWindow& operator=(const SchedWindow&) = delete;
};

#endif
