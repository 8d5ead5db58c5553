// Helpers shared by the toolkit's source files.
#ifndef TAVORIN_BKL_BKLINT_H
#define TAVORIN_BKL_BKLINT_H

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
// The name a book is shown by in messages: its alias, else its document name ("" without either).
inline const char* _BKLshownName(const _BklBook* b) {
    const char* name = b->alias && *b->alias ? b->alias : ETgetName(b->et, 0);
    return name ? name : "";
}

// Runs what has arrived for a long running step, paced by the GUI half (see _BklGuiHooks::pacedEvents).
void _BKLpacedEvents(_BklContext* context);

#endif
