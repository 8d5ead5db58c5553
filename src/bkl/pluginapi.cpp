// Plug-ins of a context: the pool is made by BKLpluginInit from the application's own list of names and
// destroyed with the context. Plug-in names come only from that list.
#include "base/err.h"
#include "base/ilist.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "plugin/plugin.h"

// Adds each parsed name with the entry points BKL_PLUGINinit and BKL_PLUGINdestroy. A plug-in that
// fails is reported as error 2000, through the context while it is live, and the rest still load.
// The result is -1 only when the list cannot be parsed or held.
int _BKLpluginAddList(_BklPluginInfo* info, const char* pluginList) {
    if (!info || !pluginList) return -1;
    _Ilist* names = ILISTnew(0, 1, nullptr, nullptr);
    if (!names) return -1;
    if (PLUGINstringToIlist(names, pluginList) != 0) {
        ILISTdestroy(names);
        return -1;
    }
    char* name;
    void* data;
    ILISTstartSequence(names, 1);
    while (ILISTnextSequence(names, &name, &data))
        if (BKLpluginAdd(info, name, "BKL_PLUGINinit", "BKL_PLUGINdestroy") != 0) {
            if (_BKLisLive(info->context))
                _BKL_REPORT(info->context, ERRerrNum(nullptr, 2000, name));
            else
                ERRerrNum(nullptr, 2000, name);
        }
    ILISTdestroy(names);
    return 0;
}

// A second call finds a pool already made, destroys it and fails, which leaves the context without
// plug-ins. A pool whose constructor sets status, or a list that fails, is destroyed as well.
int BKLpluginInit(_BklPluginInfo* info, const char* pluginList, const char* searchPath) {
    if (!info || !pluginList || !searchPath || !_BKLisLive(info->context)) return -1;
    _BklContext* c = info->context;
    if (c->plugins) {
        _BKLpluginDestroy(c);
        return -1;
    }
    int status = 0;
    c->plugins = new PluginPool(&status, searchPath);
    if (status != 0 || _BKLpluginAddList(info, pluginList) != 0) {
        _BKLpluginDestroy(c);
        return -1;
    }
    return 0;
}

int BKLpluginAdd(_BklPluginInfo* info, const char* name, const char* initName, const char* destroyName) {
    if (!info || !name || !initName || !_BKLisLive(info->context) || !info->context->plugins) return -1;
    return info->context->plugins->addPlugin(name, info, initName, destroyName) == 0 ? 0 : -1;
}

int _BKLpluginDestroy(_BklContext* c) {
    if (!c || !c->plugins) return -1;
    delete c->plugins;
    c->plugins = nullptr;
    return 0;
}

// Only stores the function on the plug-in; null clears it.
int BKLpluginSetDestroyCallback(Plugin* plugin, BklPluginDestroyFunction function) {
    if (!plugin) return -1;
    plugin->destroyFunction = function;
    return 0;
}

BklPluginDestroyFunction BKLpluginInqDestroyCallback(Plugin* plugin) { return plugin ? plugin->destroyFunction : nullptr; }
