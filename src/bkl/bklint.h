// Helpers shared by the toolkit's source files.
#ifndef TAVORIN_BKL_BKLINT_H
#define TAVORIN_BKL_BKLINT_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "bkl/bkl.h"

// Refers to every public function once, so that a static link keeps the whole interface.
void _BKLinsureAllSymbolsLinkIn(void);
// Installs the toolkit's handler as the error module's message callback (once per process) and removes it.
void _BKLinstallMessageHandler(void);
void _BKLremoveMessageHandler(void);
// Drops every process-wide reference to a context that is being destroyed.
void _BKLforgetContext(_BklContext* context);
void _BKLdestroyAllHistories(_BklContext* context, int final);
int _BKLpluginDestroy(_BklContext* context);
// Live context (magic word checked)?
inline bool _BKLisLive(const _BklContext* c) { return c && c->magic == BKL_MAGIC_LIVE; }
// The context's open books, in the order of its book table (a copy: a caller may close them).
std::vector<_BklBook*> _BKLopenBooks(_BklContext* context);
// The open book of that folder name in that collection folder (the same folder however its path spells
// it), or null: books of one folder name in other collections are other books.
_BklBook* _BKLgetBookIn(_BklContext* context, const char* dbase, const char* name);
// The name a book is shown by in messages: its alias, else its document name ("" without either).
inline const char* _BKLshownName(const _BklBook* b) {
    const char* name = b->alias && *b->alias ? b->alias : ETgetName(b->et, 0);
    return name ? name : "";
}

// The folder of a user's public annotation file and notes of a book, PUBLIC/annots/USER/BOOK (PUBLIC the
// public folder, a context's publicDir), held open (a descriptor the caller closes). The public folder may
// be shared by users who may rename what stands in it: "annots" and every folder below it are opened
// relative to the one above, never through a symbolic link, and every folder from USER down must be that
// user's (for the login user, this process's user; for another, the user of that login name). With make,
// for the login user's own folder only, what is missing is made, and a mode is set only on a folder this
// call made: "annots" the public folder's mode (sticky where others may write it), the user's folders
// readable and searchable by those the public folder lets read, keeping its group. *owner is the folder's
// owner and *fileMode the mode for a file made there (each optional). -1 with errno set (ENOENT: not
// there) and *why (optional) naming the folder and the reason ("PUBLIC/annots/bob is a symbolic link",
// "PUBLIC/annots/bob belongs to another user (daemon), not to bob").
int _BKLopenPublicFolder(const char* publicDir, const char* user, const char* bookName, bool make, uid_t* owner,
                         int* fileMode, std::string* why);
// Opens the file `name` of such a folder for reading: a regular file of the folder's owner, never through a
// link. -1 with errno (ENOENT: not there) and *why (optional) the reason.
int _BKLopenPublicFile(int folder, const char* name, uid_t owner, std::string* why);

// Runs what has arrived for a long running step, paced by the GUI half (see _BklGuiHooks::pacedEvents).
void _BKLpacedEvents(_BklContext* context);

#endif
