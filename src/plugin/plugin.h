// The plug-in pool: shared objects loaded through the dynamic loader from a search path, each with an
// initialisation entry point and an optional destroy entry point.
//
// Status values: 0 success; 1 a plug-in without its init entry point, an already initialised or not
// initialised plug-in, or a search path whose final empty entry cannot be added; 150 any other failure.
#ifndef TAVORIN_PLUGIN_PLUGIN_H
#define TAVORIN_PLUGIN_PLUGIN_H

#include <stdint.h>

struct _Ilist;
class Plugin;

typedef intptr_t (*PluginInitFunction)(Plugin* plugin, void* info);
typedef void (*PluginDestroyFunction)(intptr_t value);

#define PLUGIN_STATUS_OK 0
#define PLUGIN_STATUS_NOINIT 1
#define PLUGIN_STATUS_FAILED 150

class Plugin {
  public:
    Plugin(int* status, const char* path, void* info, const char* initName, const char* destroyName);
    virtual ~Plugin();
    int callInit();
    int callDestroy();
    PluginDestroyFunction destroyFunction;
    const char* path() const { return path_; }
    intptr_t initResult() const { return initResult_; }

  private:
    void* handle_;
    void* info_;
    PluginInitFunction init_;
    char initialised_;
    intptr_t initResult_;
    char* path_;
};

class PluginPool {
  public:
    PluginPool(int* status, const char* searchPath);
    virtual ~PluginPool();
    int addPlugin(const char* name, void* info, const char* initName, const char* destroyName);
    void callAllDestroys();
    // The loaded plug-ins, newest first.
    _Ilist* plugins() const { return loaded_; }

  private:
    _Ilist* searchPath_;
    _Ilist* loaded_;
};

// Appends the ";"-separated names of text to list, each stripped of surrounding white space; empty names are
// skipped. 0, 1 when an item cannot be added, 150 when list or text is missing or the copy fails.
int PLUGINstringToIlist(_Ilist* list, const char* text);

#endif
