#ifndef GANTREL_CONFIG_CONFIGCONTEXT_H
#define GANTREL_CONFIG_CONFIGCONTEXT_H

// The base of configuration stanzas: a context with a stanza name. Its defaults make a stanza
// travel as nothing and take no fields; every configuration class gives its own init_default.

#include "model/Context.h"
#include "util/string.h"

class ConfigContext : public Context {
public:
    ConfigContext() = default;
    ~ConfigContext() override = default;

    int encode(GnStream&) override { return 0; }
    Element* fetch(GN_Specification) override { return nullptr; }
    Element* fetch(const char* name) override { return Context::fetch(name); }
    Element* fetch_reference(NameRef*) override { return nullptr; }
    // The element stays with the caller.
    int insert(GN_Specification, Element*) override { return 0; }
    int do_insert(GN_Specification, Element*) override { return 1; }
    void do_init() override {}

    virtual int append(GN_Specification, Element*) { return 0; }
    virtual void init(const string& name) { _name = name; }
    virtual int verify() { return 0; }
    // Every configuration class overrides this; reaching the base is an internal error.
    virtual void init_default();
    virtual int default_is_initialized() { return 0; }
    virtual string getMyName() const { return _name; }
    // A new string element holding the stanza name.
    virtual Element* key() { return Element::allocate_string(_name); }
    virtual int matches(Element*) { return 0; }
    virtual int enableRoute() { return 1; }

protected:
    string _name;
};

#endif
