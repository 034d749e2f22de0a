#ifndef GANTREL_CONFIG_GNCONFIG_H
#define GANTREL_CONFIG_GNCONFIG_H

// GnConfig: a stanza that belongs to the configuration proper, and the process's
// configuration object. The class-wide side holds the configuration in force: its stanzas by
// name and type, the local cluster record `this_cluster` and the count `global_config_count`
// of the configuration readings. A reading builds a whole new configuration from the file
// before it replaces the old one; a file with a bad line leaves the old one in force.
//
// Stanzas are reference counted: the configuration in force holds one reference on each, and
// every look-up hands its caller one more, which the caller gives back with rel_ref.

#include <rpc/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/ConfigContext.h"
#include "config/ConfigStringContainer.h"
#include "stream/NetStream.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

class GnCluster;
class GnConfigDBStats;
class GnConfigDatabase;
class GnConfigStats;
class GnMCluster;
class GnShmConfig;
class ConfigSet;
struct ConfigFileText;
struct ConfigStanzaText;
struct _record_list;

// Stanza type codes besides the class (2), group (5), user (9) and class-user (143) codes of
// model/TypeCodes.h; machine stanzas use the machine code (6). The local cluster record
// (GnCluster) travels under its own code.
enum : GN_Type {
    GN_STANZA_MACHINE = GN_MACHINE,
    GN_STANZA_CLUSTER = 178,
    GN_STANZA_ADAPTER = 179,
    GN_CLUSTER_RECORD = 180,
};

// The auxiliary record of a configuration object: three texts and objects it owns.
struct ConfigAuxRecord {
    string text1, text2, text3;
    std::vector<Element*> objects;  // deleted through their virtual destructors
    ~ConfigAuxRecord();
};

class GnConfig : public ConfigContext {
public:
    GnConfig();
    ~GnConfig() override;

    Element* fetch(GN_Specification) override { return nullptr; }
    Element* fetch(const char* name) override { return Context::fetch(name); }
    // The object's own do_insert, then the element's deallocate().
    int insert(GN_Specification spec, Element* e) override;
    void init_default() override {}

    // Reads the configuration file and puts the new configuration in force. 1 on success;
    // 0 when the file cannot be read or holds a bad line (logged with file and line), and the
    // configuration in force stays.
    virtual int read();
    virtual void deleteShm(int, int*, int*) {}
    virtual void updateShm() {}
    virtual void clearSubstanzas() {}
    // Whether this record belongs to the configuration now in force.
    virtual bool_t isCurrent();
    // Whether someone besides its owner holds the record.
    virtual bool_t inUse() { return display_ref() > 1; }
    // Reads the configuration again (SIGHUP).
    virtual int refresh(GnConfig*) { return read(); }
    virtual int reInit() { return 1; }
    virtual int merge(GnConfig*) { return 1; }
    virtual int isUptoDate() { return 0; }
    virtual void saveConfigFileStatus() {}
    virtual void processMuster(GnCluster*, _record_list*) {}
    virtual void processMuster(GnShmConfig*, GnCluster*) {}
    virtual SimpleVector<GnMCluster*>& getMClusterVector() { return mcluster_vector_; }
    // Without a configuration service the file is the only source: 0, nothing run.
    virtual int runConfigurator(string&) { return 0; }
    virtual Context* select_substanza_list(GN_Type) { return nullptr; }

    // The sub-stanza of a class stanza (null on other stanzas), with a reference.
    virtual GnConfig* find_substanza(const string&, GN_Type) { return nullptr; }
    // find_substanza, falling back to the sub-stanza "default".
    GnConfig* get_substanza(const string& name, GN_Type type);

    // The stanza type of the record (0 for the configuration object itself).
    virtual GN_Type stanza_type() const { return GN_NULL_TYPE; }
    // Fills the record from its type's "default" stanza and then its own lines (either may be
    // null). False with "<file>, line <n>: <reason>".
    virtual bool configure(const ConfigStanzaText* defaults, const ConfigStanzaText* own, const string& file,
                           string& error);

    void set_config_count(int n);

    // The statistics record of the configuration with a reference for the caller, or null
    // when the configuration has none.
    GnConfigStats* configStats();
    // Makes stats (null: none) the record, taking a reference on it and giving back the one on
    // the record it replaces.
    void setConfigStats(GnConfigStats* stats);

    // ----- a configuration held in the database
    // The rows of the reading, each one raw buffer of its bytes (valid until the next reading).
    std::vector<datum> rawBuffers();
    // The database's change times now, with a reference for the caller; null when the
    // configuration in force is not held in a database or the times cannot be read.
    GnConfigDBStats* getDBTimes();
    // Opens the process's connection pool on the data source: min connections at once, at
    // most max. False when it cannot be opened.
    static bool initDBConnectionPool(const char* name, int min, int max);
    // Registers a peer (with the local machine's name) in the database's hosts table, and
    // removes it: 1 done, 0 not (not held in a database, or the database failed; logged).
    int registerHost(char* peer, char* local);
    int deregisterHost(char* peer);
    // The hook of the database layer; null: this program cannot read a database.
    static void setDatabase(GnConfigDatabase* db);
    static GnConfigDatabase* database();
    // The data source of the configuration in force; empty when it was read from a file.
    static string databaseName();

    // ----- the configuration in force
    static GnCluster* this_cluster;
    static int global_config_count;
    static int configurator_startup;
    static int configurator_force_parse;
    // Points to a value the central manager sets (2).
    static int* categories;

    // The stanza of that name and type, with a reference, or null.
    static GnConfig* find_stanza(const string& name, GN_Type type);
    // find_stanza, falling back to the stanza "default" of the type.
    static GnConfig* get_stanza(const string& name, GN_Type type);
    // The stanzas of a type in file order, each with a reference.
    static std::vector<GnConfig*> stanzas(GN_Type type);

    // The file `read` reads: the one setConfigFile named, else the one configFileFor finds.
    // A program finds it once, at the first call.
    static const char* configFile();
    static void setConfigFile(const char* path);
    // Where a program finds its configuration file: the environment's GANTR_CONFIG, else the
    // value of the GantrConfig line of the master configuration file (`master`, normally
    // MasterConfig::path()), else "/etc/gantrel.cfg". When the master configuration file names
    // a data source (GantrDB), `read` reads the database instead.
    static string configFileFor(const char* master);
    // Reads and checks a file (the configured one for null) without putting it in force;
    // 1 when it is good, else 0 with the reason logged.
    static int checkConfig(const char* path);

    // Object types that are model records and stanzas at once, which need no re-reading from
    // a stanza of their own; no such type is kept here.
    static bool isHybrid(GN_Type) { return false; }
    // Appends the texts an element holds (a string, or an array of strings) to `list`.
    static void insert_stringlist(Element* e, Vector<string>& list);

    static void print_CM_btree_info();
    static void print_MASTER_btree_info();

protected:
    // Puts a built configuration in force and moves the global count on.
    static void install(ConfigSet* set);
    // read() from the database of that data source.
    int read_database(const string& dsn);

    Element* owned_object_ = nullptr;
    ConfigStringContainer strings1_;
    ConfigStringContainer strings2_;
    Vector<string> texts_;
    Vector<ConfigStringContainer> containers1_;
    Vector<ConfigStringContainer> containers2_;
    ConfigAuxRecord* aux_ = nullptr;
    SimpleVector<GnMCluster*> mcluster_vector_;  // the clusters are not owned
    Context* referenced_ = nullptr;              // holds one reference
    GnConfigStats* stats_ = nullptr;             // holds one reference
    std::vector<std::string> raw_;               // the rows of the last reading from a database
    int32_t config_count_ = 0;
    Semaphore config_count_lock_;
    string text1_, text2_, text3_, text4_;
};

// 1 while the configuration in force names DCE security (DCE_ENABLEMENT, or SEC_ENABLEMENT
// "DCE" in any case), else 0.
extern int DCE_is_inuse;

// The configuration objects of the programs (made by their allocateConfig hooks): each reads
// the configuration file again on reInit.
class GnConfigCM : public GnConfig {
public:
    int reInit() override { return read(); }
};

class GnConfigMaster : public GnConfig {
public:
    int reInit() override { return read(); }
    int master_value = 0;  // the master's own int, cleared at construction
};

class GnConfigApi : public GnConfig {
public:
    int reInit() override { return read(); }
};

#endif
