// bklscript: runs toolkit calls from a script on a display context, one command per line, printing one
// line per call with what it returned.
//
// The command table is open: a file of its own adds commands with one registration line,
//
//     static const bool registered = bklscript::add({{"annotate", 3, "B ELEMENT TITLE", runAnnotate}, ...});
//
// and one target_sources line in tools/bklscript/CMakeLists.txt. A command's function gets the session and
// its arguments (after the command name, "$NAME" variables already replaced) and gives the text printed
// after "COMMAND: "; it throws bklscript::Failure for a usage or lookup error, which is printed as
// "COMMAND: error TEXT" (the script goes on).
#ifndef TAVORIN_TOOLS_BKLSCRIPT_H
#define TAVORIN_TOOLS_BKLSCRIPT_H

#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bkl/bkl.h"

class Pg;

namespace bklscript {

typedef std::vector<std::string> Args;

struct Failure : std::runtime_error {
    explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

// The named objects of a script. Views and books leave the tables when they are destroyed, whoever
// destroys them.
struct Session {
    _BklContext* context = nullptr;
    std::map<std::string, _BklBook*> books;
    std::map<std::string, _BklView*> views;
    std::map<std::string, _BklQuery*> queries;
    std::map<std::string, _BklTocView*> tocViews;
    std::map<std::string, std::string> variables;
    Pg* pg() const { return context ? (Pg*)context->app : nullptr; }
};

typedef std::string (*Run)(Session& session, const Args& args);

struct Command {
    const char* name;
    int minArgs;        // fewer arguments: a usage error
    const char* usage;  // the arguments, for the usage message
    Run run;
};

// Adds commands to the table (a later one replaces an earlier of the same name); true.
bool add(std::initializer_list<Command> commands);

// Runs one script line (comments and blank lines do nothing); the line printed is returned too.
std::string runLine(Session& session, const std::string& line);

// Lookups that throw Failure ("unknown book B") when the name is not known.
_BklBook* book(Session& session, const std::string& name);
_BklView* view(Session& session, const std::string& name);
_BklQuery* query(Session& session, const std::string& name);
_BklTocView* tocView(Session& session, const std::string& name);
// Names a view (a view the toolkit made, such as a book's first view): the tables follow its destruction.
void nameView(Session& session, const std::string& name, _BklView* view);
void nameBook(Session& session, const std::string& name, _BklBook* book);
// A number argument (decimal; "0x" hexadecimal); throws Failure when it is not one.
long number(const std::string& text);
double real(const std::string& text);
// The arguments from index `from` joined by blanks.
std::string rest(const Args& args, size_t from);

}  // namespace bklscript

#endif
