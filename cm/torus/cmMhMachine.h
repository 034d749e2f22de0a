#ifndef GANTREL_CM_CMMHMACHINE_H
#define GANTREL_CM_CMMHMACHINE_H

// cmMhMachine: the torus machine (base partitions on an X x Y x Z grid with their node cards,
// switches and wires) as the control system describes it; made empty by the configuration on
// torus systems.

// Filled by the torus work.
class cmMhMachine {
public:
    cmMhMachine() = default;
    virtual ~cmMhMachine() = default;
    cmMhMachine(const cmMhMachine&) = delete;
    cmMhMachine& operator=(const cmMhMachine&) = delete;
};

#endif
