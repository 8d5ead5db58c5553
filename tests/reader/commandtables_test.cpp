// The reader's menu scripts against the windows that load them: every item's command is one that its
// window takes, from its command table, as a help topic ("help-" and the topic), or (the library window's
// option dialogs) as an option name. A command that is none of these reaches the window's owner as a named
// command that nothing handles, and its item does nothing.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "gui/menuscript.h"
#include "reader/awin.h"
#include "reader/bwin.h"
#include "reader/edit.h"
#include "reader/ftwin.h"
#include "reader/hwin.h"
#include "reader/lwin.h"
#include "reader/rwin.h"

namespace {

const std::string kScripts = std::string(TAVORIN_DATA_DIR) + "/config/C/mvt/";

std::set<std::string> TableNames(const _MenuFunctionSpec* table) {
    std::set<std::string> names;
    for (const _MenuFunctionSpec* s = table; s && s->name; s++) names.insert(s->name);
    return names;
}

// The commands of a script's items (a separator's name is no command).
std::vector<std::string> ItemCommands(const std::string& path) {
    std::vector<std::string> out;
    _MenuScript* script = _MENUnewScript();
    EXPECT_NE(script, nullptr);
    if (!script) return out;
    EXPECT_EQ(_MENUloadScriptFile(script, path.c_str()), 0) << path;
    _MENUstartScriptSequence(script);
    int kind = 0;
    void* words[MENU_SCRIPT_WORDS];
    while (_MENUnextScriptSequence(script, MENU_SCRIPT_ITEM, &kind, words))
        if (words[MENU_WORD_COMMAND] && (intptr_t)words[MENU_WORD_GENRE] != MENU_SCRIPT_GENRE_SEPARATOR)
            out.push_back((const char*)words[MENU_WORD_COMMAND]);
    _MENUdestroyScript(script);
    return out;
}

}  // namespace

TEST(CommandTables, EveryMenuScriptItemIsTakenByItsWindow) {
    std::set<std::string> options;
    for (const BwinOptionCommand* o = kBwinOptionCommands; o->name; o++) options.insert(o->name);
    const struct {
        std::vector<const char*> scripts;
        std::set<std::string> taken;
    } windows[] = {
        {{"awin1", "awin2", "awin3", "awin4", "awin5"}, TableNames(kAwinCommands)},
        {{"bwin", "bwin1", "bwin3"}, TableNames(kBwinCommands)},
        {{"bwin2", "bwin4", "bwin5", "bwin6"}, options},
        {{"edit"}, TableNames(kEditCommands)},
        {{"ftwin"}, TableNames(kFtwinCommands)},
        {{"hwin", "hwin1"}, TableNames(kHwinCommands)},
        {{"lwin1", "lwin2"}, TableNames(kLwinCommands)},
        {{"rwin"}, TableNames(kRwinCommands)},
    };
    std::set<std::string> checked;
    for (const auto& w : windows)
        for (const char* name : w.scripts) {
            SCOPED_TRACE(name);
            checked.insert(std::string(name) + ".rc");
            std::vector<std::string> commands = ItemCommands(kScripts + name + ".rc");
            EXPECT_FALSE(commands.empty());
            for (const std::string& command : commands)
                EXPECT_TRUE(w.taken.count(command) || command.compare(0, 5, "help-") == 0)
                    << "\"" << command << "\" is in no command table of the window";
        }
    // Every script of the folder is one of those above.
    DIR* dir = opendir(kScripts.c_str());
    ASSERT_NE(dir, nullptr);
    while (struct dirent* e = readdir(dir)) {
        std::string file = e->d_name;
        if (file.size() > 3 && file.compare(file.size() - 3, 3, ".rc") == 0) {
            EXPECT_TRUE(checked.count(file)) << file << " is loaded by no window above";
        }
    }
    closedir(dir);
}
