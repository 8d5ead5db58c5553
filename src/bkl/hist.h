// History lists: ordered reading events (title, genre, book, virtual book, comment, revision, view, root,
// element, time, and the collection folder of the book) with a maximum size and a genre mask, saved to and
// loaded from history files.
//
// History file (text):
//   <EVENTLIST name="NAME">
//   	<EVENT genre=G time=T>
//   		<TITLE>title</>
//   		<COMMENT>comment</>
//   		<LOCATION vbook="V" book="B" rev=R view="W" root=N element=E collection="C">
//   	</EVENT>
//   </EVENTLIST>
// A book's folder name says which book only within its collection: "collection" names the folder of the
// collection the event's book (its virtual book, when it has one) was read from, and is written only for
// an event that has one. Readers that do not know it pass it by; an event without it (older files) has
// none, and its book is looked up by name alone.
// Titles and comments are written with '&', '<', '>', ']' and the control characters as character
// references "&#N;" (and an empty comment declaration "<!>" after a final line end, which the reader would
// otherwise drop before the end tag); attribute values with '&', '<', '>', '"' and the control characters
// as "&#N;", which the reader turns back into bytes. So a saved file loads back as it was saved, line ends and blanks
// at either end included (older files read as before); only a title or comment made of blanks alone is
// read back empty. A save writes a temporary file beside the target and renames it over the target: a
// full disk or a crash leaves the previous file.
//
// Positions count from 1; negative positions count from the end (-1 the last event).
// HISTinsertItem at position 1 into a full history keeps the older events and drops the new one: the list
// is cut to its maximum from the front after the insertion, as for every insertion.
#ifndef TAVORIN_BKL_HIST_H
#define TAVORIN_BKL_HIST_H

#include <stdio.h>

#include <string>

#include "engine/et.h"

struct _Hist;
struct _Ilist;

enum HistEventGenre { HIST_GENRE_NONE = 0, HIST_GENRE_SCRIPT = 5, HIST_GENRE_LOCATION = 6 };

#define HIST_DEFAULT_MAX 64
// Longest title the reader keeps.
#define HIST_TITLE_MAX 512

_Hist* HISTnew(const char* name);
void HISTdestroy(_Hist* history);
// 0 done; 1 no record; 2 genre masked out; 3 position beyond the list.
// collection: the folder of the collection the book was read from, or null.
int HISTinsertItem(_Hist* history, int position, const char* title, int genre, const char* vbook, const char* book,
                   int revision, const char* view, long root, long element, long time,
                   const char* collection = nullptr);
int HISTdeleteItem(_Hist* history, int position);
int HISTclear(_Hist* history);
const char* HISTinqTitle(_Hist* history, int n);
const char* HISTinqComment(_Hist* history, int n);
int HISTinqGenre(_Hist* history, int n);
const char* HISTinqBook(_Hist* history, int n, int* revision);
const char* HISTinqVbook(_Hist* history, int n);
const char* HISTinqView(_Hist* history, int n, long* root);
long HISTinqElement(_Hist* history, int n);
long HISTinqTimestamp(_Hist* history, int n);
// The collection folder of event n, or null (none recorded, or no such event).
const char* HISTinqCollection(_Hist* history, int n);
int HISTsetTitle(_Hist* history, int n, const char* title);
int HISTsetComment(_Hist* history, int n, const char* comment);
int HISTsetGenre(_Hist* history, int n, int genre);
int HISTsetBook(_Hist* history, int n, const char* book, int revision);
int HISTsetVbook(_Hist* history, int n, const char* vbook);
int HISTsetView(_Hist* history, int n, const char* view, long root);
int HISTsetElement(_Hist* history, int n, long element);
int HISTsetTimestamp(_Hist* history, int n, long time);
int HISTsetCollection(_Hist* history, int n, const char* collection);
void HISTstartSeq(_Hist* history, int direction);
bool HISTnextSeq(_Hist* history, const char** title, int* genre, const char** vbook, const char** book, int* revision,
                 const char** view, long* root, long* element, long* time);
int HISTsetName(_Hist* history, const char* name);
const char* HISTinqName(_Hist* history);
int HISTinqSize(_Hist* history);
int HISTinqMaxSize(_Hist* history);
_Ilist* HISTinqIlist(_Hist* history);
int HISTsetEventMask(_Hist* history, unsigned int mask);
int HISTsetMaxSize(_Hist* history, int max);
// 0, or 1 (error 2000 reported, errno telling why) when the file cannot be written; a path that names
// something other than a regular file (a FIFO, a device, a folder) is refused (errno EINVAL or EISDIR).
int HISTsave(_Hist* history, const char* path);
// The same for the file `name` of a folder held open (a folder others can write: see
// OSsaveBeginRegularAt), the new file getting exactly mode; with AT_FDCWD, name is a path and mode the
// permissions of a new file, as HISTsave. shown names the file in the message.
int HISTsaveAt(_Hist* history, int folder, const char* name, const char* shown, int mode);
// The text of the history's file, as the saves write it.
std::string HISTtext(_Hist* history);
// Appends the events of the file; 0, or 1 (error 2000 or 6430 reported).
int HISTload(_Hist* history, const char* path);
// The same for a stream the caller opened (a file of a folder others can write, opened through the
// folder's descriptor), closed here; shown names it in messages.
int HISTloadStream(_Hist* history, FILE* stream, const char* shown);

#endif
