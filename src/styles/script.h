// The style script language.
//
// Property values of style sheets, link scripts and the toolkit's property-value functions may hold calls of
// named functions, NAME(argument, ...), nested freely. The interpreter reduces the calls innermost first by
// calling registered handlers and returns the resulting text; text outside calls is kept as it stands.
// Every value is text: element numbers travel as decimal texts, truth values as "TRUE" and "FALSE", and a
// result holds at most 1023 characters.
//
// One interpreter per process serves every caller (SCRIPTinqInternalId); it is made on first use with the
// standard functions registered. The evaluation context (element tree, destination tree, index, element,
// variable pool) and the depend level are process-wide; an evaluation started from inside a handler saves
// and restores them around its own run.
#ifndef TAVORIN_STYLES_SCRIPT_H
#define TAVORIN_STYLES_SCRIPT_H

#include "engine/et.h"

struct _Script;
struct _Strpool;

// Size of every result buffer a handler is given; results hold at most SCRIPT_RESULT_SIZE - 1 characters.
#define SCRIPT_RESULT_SIZE 1024
// Function names of this length or longer are refused at registration and never called.
#define SCRIPT_NAME_MAX 80
// Evaluations started from inside a handler (EVAL, the mapping functions) nest at most this deep.
#define SCRIPT_MAX_NESTING 16
// Evaluations started from inside handlers (EVAL, the mapping functions) run at most this many times for one
// outer evaluation; mapping functions nested in each other would otherwise multiply their runs without bound.
#define SCRIPT_NESTED_BUDGET 1000000L

// Depend levels: what a result may depend on. A style sheet shares a result between elements only while
// the level allows it.
enum ScriptDepend {
    SCRIPT_DEPEND_CONSTANT = 0,
    SCRIPT_DEPEND_TYPE = 1,      // the element's type
    SCRIPT_DEPEND_OUTSIDE = 2,   // date, environment, variables, files, random numbers
    SCRIPT_DEPEND_TREE = 3       // the element's place in the tree, its attributes or text
};

// A handler: writes its result (at most size - 1 characters) into result. argv[0] is the upper-case function
// name, argv[1..argc] the argument texts (writable). size is always SCRIPT_RESULT_SIZE.
typedef void (*ScriptFunction)(char* result, int size, int argc, char** argv);
// Called for every reduction of a registered function instead of its handler while set.
typedef void (*ScriptEvalCallback)(void* userData, char* name, int argc, char** argv, char* result, int size);

// ---- interpreter objects
// A new interpreter with no functions; null when memory is short.
_Script* SCRIPTnew(void);
void SCRIPTdestroy(_Script* script);
// Registers the handler under the upper-cased name: 1; 0 for a null argument, a name of SCRIPT_NAME_MAX or
// more characters (error 2352) or a name already registered (error 2353, the first one kept).
int SCRIPTaddFunction(_Script* script, const char* name, ScriptFunction function);
// 1 when the name, exactly as given, is registered.
int SCRIPTisKnown(_Script* script, const char* name);
// Sets the trace level (0 none; 1 reductions and results; 2 also arguments; 3 also tokens) and returns it.
int SCRIPTtrace(_Script* script, int level);
// Evaluates text into output (at most size - 1 characters); returns output.
char* SCRIPTeval(_Script* script, char* output, int size, const char* text);
// The name of the call being reduced (null outside a registered function) and the parse position (index of
// the last ")" met, the text's length at its end); -1 and a null name for a null interpreter.
int SCRIPTinqParseState(_Script* script, char** name);
// The depend level of the last evaluation.
int SCRIPTlastDepend(void);
// Registers the standard functions; returns the result of the last registration.
int SCRIPTaddStandards(_Script* script);
// A handler that writes its call back as text, as an unregistered name is written back.
void scriptDefault(char* result, int size, int argc, char** argv);

// ---- the process interpreter
_Script* SCRIPTinqInternalId(void);
// Evaluates a property value for an element: a value without "(" is copied unchanged (depend level 0);
// otherwise the current element becomes the nearest tagged element at or above eid and the value is
// evaluated in that context. Returns the process result buffer, valid until the next evaluation.
char* SCRIPTevaluate(_Et* et, void* index, _Strpool* vars, eid element, const char* text);
// The same with a destination tree in the context (link scripts).
char* SCRIPTevaluateWithDestET(_Et* et, _Et* destEt, void* index, _Strpool* vars, eid element,
                               const char* text);
int SCRIPTevaluateTrace(int level);
void SCRIPTsetEvalCallback(ScriptEvalCallback callback, void* userData);
// The evaluation context for handlers called from outside an evaluation; null outputs are skipped.
void SCRIPTsetInfo(_Et* et, void* index, eid element, _Strpool* vars);
void SCRIPTgetInfo(_Et** et, void** index, eid* element, _Strpool** vars);

#endif
