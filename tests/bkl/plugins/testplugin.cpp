// A test plug-in: logs its init and destroy calls through the function in the record it is given.
#include <stdint.h>

#ifndef PLUGIN_NAME
#define PLUGIN_NAME "plugin"
#endif

namespace {
struct Info {
    void* context;
    void (*log)(void* data, const char* event, const char* name, intptr_t value);
    void* data;
    void* lastPlugin;
};
struct State {
    Info* info;
    int magic;
};
State state;
}  // namespace

extern "C" intptr_t BKL_PLUGINinit(void* plugin, void* info) {
    Info* i = (Info*)info;
    state.info = i;
    state.magic = 4711;
    i->lastPlugin = plugin;
    i->log(i->data, "init", PLUGIN_NAME, (intptr_t)&state);
    return (intptr_t)&state;
}

extern "C" void BKL_PLUGINdestroy(intptr_t value) {
    State* s = (State*)value;
    s->info->log(s->info->data, "destroy", PLUGIN_NAME, s->magic);
}
