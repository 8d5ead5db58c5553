// The plug-in pool and its plug-ins.
#include "plugin/plugin.h"

#include <string.h>

#include <string>

#include "base/ilist.h"
#include "base/os.h"
#include "base/strtab.h"

// Status is 0 only when the object loaded and initName was found in it; the destroy entry point is
// optional. A null path, or a path containing '/' that cannot be opened as a regular file, leaves
// the handle null and status 1.
Plugin::Plugin(int* status, const char* path, void* info, const char* initName, const char* destroyName)
    : destroyFunction(nullptr), handle_(nullptr), info_(info), init_(nullptr), initialised_(0), initResult_(0),
      path_(strmake(path ? path : "")) {
    // A plug-in named by a path is loaded only from a regular file: a FIFO in its place would hold the
    // loader in open. (A bare name is left to the system's library search.)
    bool loadable = path != nullptr;
    if (path && strchr(path, '/')) {
        int fd = OSopenRegular(path);
        loadable = fd >= 0;
        if (fd >= 0) OSclose(fd);
    }
    handle_ = loadable ? OSdlopen(path) : nullptr;
    void* init = handle_ && initName ? OSdlsym(handle_, initName) : nullptr;
    if (handle_ && init) {
        init_ = (PluginInitFunction)init;
        destroyFunction = destroyName ? (PluginDestroyFunction)OSdlsym(handle_, destroyName) : nullptr;
        if (status) *status = PLUGIN_STATUS_OK;
    } else {
        init_ = nullptr;
        destroyFunction = nullptr;
        if (status) *status = PLUGIN_STATUS_NOINIT;
    }
}

Plugin::~Plugin() {
    if (handle_) OSdlclose(handle_);
    OSfree(path_);
}

// Returns 150 without an init entry point, 1 when already initialised, and otherwise 0 after
// calling it. The flag is set before the call, so a callInit reached from inside the init function
// returns 1 instead of recursing.
int Plugin::callInit() {
    if (!init_) return PLUGIN_STATUS_FAILED;
    if (initialised_) return 1;
    initialised_ = 1;
    // The init result is kept to be handed to the destroy entry point.
    initResult_ = init_(this, info_);
    return 0;
}

// The flag is cleared first, so each successful callInit is matched by at most one destroy call.
// The value passed on is what init returned.
int Plugin::callDestroy() {
    if (!initialised_) return 1;
    initialised_ = 0;
    if (destroyFunction) destroyFunction(initResult_);
    return 0;
}

int PLUGINstringToIlist(_Ilist* list, const char* text) {
    if (!list || !text) return PLUGIN_STATUS_FAILED;
    std::string s(text);
    size_t start = 0;
    static const char* const kSpace = " \t\n\r\v\f";
    // Runs one position past the end, so the text after the last ';' is handled like any other
    // piece. " a ; ;b " gives "a" and "b"; the empty middle piece is skipped.
    for (size_t i = 0; i <= s.size(); i++) {
        if (i < s.size() && s[i] != ';') continue;
        std::string name = s.substr(start, i - start);
        start = i + 1;
        size_t a = name.find_first_not_of(kSpace), b = name.find_last_not_of(kSpace);
        if (a == std::string::npos) continue;
        name = name.substr(a, b - a + 1);
        if (!ILISTaddL(list, name.c_str(), nullptr)) return 1;
    }
    return 0;
}

// The configured directories come first, then one empty entry standing for the bare name. Status
// is 0, or 150 when a list cannot be made.
PluginPool::PluginPool(int* status, const char* searchPath) : searchPath_(nullptr), loaded_(nullptr) {
    int s = PLUGIN_STATUS_OK;
    searchPath_ = ILISTnew(0, 1, nullptr, nullptr);
    loaded_ = ILISTnew(0, 1, nullptr, nullptr);
    if (!searchPath_ || !loaded_) {
        s = PLUGIN_STATUS_FAILED;
    } else {
        if (searchPath) s = PLUGINstringToIlist(searchPath_, searchPath);
        // The bare name last, as the dynamic loader finds it.
        if (s == PLUGIN_STATUS_OK && !ILISTaddL(searchPath_, "", nullptr)) s = 1;
    }
    if (status) *status = s;
}

PluginPool::~PluginPool() {
    // Every destroy entry point runs before any plug-in is deleted and its object unloaded.
    callAllDestroys();
    if (loaded_) {
        while (loaded_->count > 0) {
            delete (Plugin*)ILISTinqDataF(loaded_);
            ILISTdelF(loaded_);
        }
    }
    ILISTdestroy(loaded_);
    ILISTdestroy(searchPath_);
}

void PluginPool::callAllDestroys() {
    if (!loaded_) return;
    char* name;
    void* data;
    ILISTstartSequence(loaded_, 1);
    while (ILISTnextSequence(loaded_, &name, &data))
        if (data) ((Plugin*)data)->callDestroy();
}

// Tries each search-path entry in order: dir/name for a directory, used only when OSfile reports a
// regular file, and the bare name for the final empty entry. The first plug-in whose init entry
// point is found wins. It is initialised before it joins the front of the loaded list under name.
int PluginPool::addPlugin(const char* name, void* info, const char* initName, const char* destroyName) {
    if (!name || !searchPath_ || !loaded_) return PLUGIN_STATUS_FAILED;
    Plugin* plugin = nullptr;
    char* dir;
    void* data;
    ILISTstartSequence(searchPath_, 1);
    while (!plugin && ILISTnextSequence(searchPath_, &dir, &data)) {
        std::string path = dir ? dir : "";
        // Avoids a doubled slash: "lib/" and "lib" both give "lib/name".
        if (!path.empty() && path.back() != '/') path += '/';
        path += name;
        if (dir && *dir && OSfile(path.c_str()) != OS_FILE_FILE) continue;
        int status = 0;
        Plugin* p = new Plugin(&status, path.c_str(), info, initName, destroyName);
        if (status == 0)
            plugin = p;
        else
            delete p;
    }
    // 150 when no entry gave a loadable plug-in; 1 when adding to the list fails.
    if (!plugin) return PLUGIN_STATUS_FAILED;
    int status = plugin->callInit();
    if (status != 0) {
        delete plugin;
        return status;
    }
    return ILISTaddF(loaded_, name, plugin) ? 0 : 1;
}
