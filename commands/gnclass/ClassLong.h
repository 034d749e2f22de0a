#ifndef GANTREL_COMMANDS_GNCLASS_CLASSLONG_H
#define GANTREL_COMMANDS_GNCLASS_CLASSLONG_H

// gnclass -l: one record per class, a header line and one labelled line per attribute, then one
// line per class-user sub-stanza.

class Element;

// The texts of the list joined, each followed by one blank; an empty text for null or an empty
// list. The result is the function's own, replaced on the next call.
const char* strings_to_string(char** list);

// A new text (the caller frees it): "User " and the user's name, right-aligned in `width`
// characters; a name too long for that is cut.
char* pad_class_user_name(const char* user, int width);

// The long record of the class object. The walk read its name, comment, free and maximum
// slots; the record frees the name and the comment.
void DisplayClassLongRecord(Element* a_class, char* name, char* comment, int free_slots, int maximum_slots);

#endif
