#include "job/Status.h"

#include <cctype>
#include <string>
#include <vector>

#include "job/Step.h"

const FieldTable<Status>& Status::fields() {
    static const FieldTable<Status> t{
        {SPEC_STATUS_STATE, "StatusState", &Status::state},
        {SPEC_STATUS_MESSAGES, "StatusMessages", &Status::messages},
    };
    return t;
}
const bool Status::_fields_registered = (Status::fields(), true);

// The step state names in capitals, blanks as underscores: "Remove Pending" is
// "REMOVE_PENDING".
const char* Status::stateName(int code) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int c = 0; c <= Step::RESUME_PENDING; ++c) {
            std::string n = Step::stateName(c);
            for (char& ch : n) ch = ch == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            v.push_back(n);
        }
        return v;
    }();
    if (code < 0 || code >= static_cast<int>(names.size())) return "UNKNOWN";
    return names[static_cast<size_t>(code)].c_str();
}
