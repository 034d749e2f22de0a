#ifndef GANTREL_CM_COUNTEDRECORD_H
#define GANTREL_CM_COUNTEDRECORD_H

// CountedRecord: a record counted by labelled references that is not a context: the
// scheduler's attempt records (cm/sched/Accumulator.h, cm/sched/Machine_Allocation.h). A record
// of the model that keeps one of them keeps it as a CountedRecord, so that it gives its
// reference back without knowing the attempt's class. The release of the last reference
// destroys the record.

class CountedRecord {
public:
    // The count after the change.
    virtual int get_ref(const char* label) = 0;
    virtual int rel_ref(const char* label) = 0;
    virtual int display_ref() = 0;

protected:
    CountedRecord() = default;
    ~CountedRecord() = default;
};

#endif
