// Toolkit errors: the process-wide last error, the message handler with its per-process log file, the
// default error callback and the error dialog.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "base/err.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strtab.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "styles/styles.h"

namespace {

int gLastError = 0;
BklCallback gDefaultCallback = nullptr;
void* gDefaultClient = nullptr;
_BklContext* gReporting = nullptr;

// Appends one line to the log file: never through a symbolic link, created readable by the owner only.
// The open never waits: a FIFO without a reader in the log's place is given up at once.
void _appendLog(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t n = strlen(text);
    ssize_t w = write(fd, text, n);
    if (w == (ssize_t)n) w = write(fd, "\n", 1);
    (void)w;
    close(fd);
}

// Keeps a reported message for a box: the text is "Severity: message."; the box gives the message alone.
void _keepReason(char* out, size_t size, const char* text) {
    const char* m = strstr(text, ": ");
    m = m ? m + 2 : text;
    snprintf(out, size, "%s", m);
    size_t n = strlen(out);
    if (n && out[n - 1] == '.') out[n - 1] = 0;
}

void _messageCallback(void* data, const char* packageName, const char* text, int number) {
    _BKLerrorHandler(data, packageName, text, number);
}

}  // namespace

void _BKLsetError(int code) { gLastError = code; }
int BKLgetError(void) { return gLastError; }

_BklContext* _BKLsetReporting(_BklContext* context) {
    _BklContext* old = gReporting;
    gReporting = context;
    return old;
}

void _BKLforgetContext(_BklContext* context) {
    if (gReporting == context) gReporting = nullptr;
}

void _BKLinstallMessageHandler(void) { ERRsetMessageCallback(nullptr, _messageCallback, nullptr); }

void _BKLremoveMessageHandler(void) {
    ErrMessageCallback cb = nullptr;
    void* data = nullptr;
    ERRgetMessageCallback(nullptr, &cb, &data);
    if (cb == _messageCallback && !gDefaultCallback) ERRsetMessageCallback(nullptr, nullptr, nullptr);
}

void _BKLerrorHandler(void* data, const char*, const char* text, int number) {
    if (!text) return;
    _BklContext* c = (_BklContext*)data;
    if (!c) c = gReporting;
    if (c && !_BKLisLive(c)) c = nullptr;
    // A sheet's script that fails while its styles are computed (the text laid out, a contents pane drawn,
    // outside a reporting call; a book printed, inside the print's own) is reported to the context that
    // loaded the sheet: each fault once per sheet file, after a line naming the file. The repeat counts of
    // single evaluations are left out, as the fault itself is said only once.
    static bool sNamingSheet = false;
    _Styles* computing = sNamingSheet ? nullptr : STYLESinqComputing();
    _BklContext* owner = computing ? (_BklContext*)STYLESinqClient(computing) : nullptr;
    if (owner && _BKLisLive(owner) && (!c || c == owner)) {
        const char* source = STYLESinqSource(computing);
        if (number == 4363 || !_BKLfirstSheetFault(owner, source, text)) return;
        c = owner;
        sNamingSheet = true;
        _BKL_REPORT(c, ERRerrNum(c->err, 2186, *source ? source : "?"));
        sNamingSheet = false;
    }
    // A style sheet's own messages name only a line of "#DOCUMENT": say first which file they are about.
    if (c && c->sheetReading && !c->sheetNamed) {
        c->sheetNamed = true;
        _BKL_REPORT(c, ERRerrNum(c->err, 2185, c->sheetReading));
    }
    if (c && c->collectingOpenReason && !c->openReason[0]) _keepReason(c->openReason, sizeof c->openReason, text);
    // A save's failure is its last message (a warning about what the file held may come before it).
    if (c && c->collectingSaveReason) _keepReason(c->saveReason, sizeof c->saveReason, text);
    const _BklGuiHooks* hooks = BKLinqGuiHooks();
    if (c && c->errorLogWindow && hooks && hooks->appendLogWindow) hooks->appendLogWindow(c->errorLogWindow, text);
    if (c && c->logPath[0]) _appendLog(c->logPath, text);
    if (c && c->callbacks[BKL_CALLBACK_ERROR].function) {
        c->callbacks[BKL_CALLBACK_ERROR].function(c, c->callbacks[BKL_CALLBACK_ERROR].clientData, (intptr_t)text,
                                                  number, 0, 0);
    } else if (gDefaultCallback) {
        gDefaultCallback(c, gDefaultClient, (intptr_t)text, number, 0, 0);
    } else if (number < 2000 || number >= 6000) {
        // Standard output may be the HTTP response: messages go to standard error.
        fprintf(stderr, "%s\n", text);
        fflush(stderr);
    }
}

void _BKLsetDefaultErrorCallback(BklCallback function, void* clientData) {
    gDefaultCallback = function;
    gDefaultClient = clientData;
    ERRrouteErrors(nullptr, nullptr);
    _BKLinstallMessageHandler();
}

int BKLsetErrCallback(_BklContext* context, BklCallback function, void* clientData) {
    return _BKLaddApplicationCallback(context, BKL_CALLBACK_ERROR, function, clientData);
}

static void _verrorBox(_BklContext* context, int number, va_list args) {
    char* format = nullptr;
    ERRlookup(nullptr, number, &format, nullptr);
    char text[1024];
    vsnprintf(text, sizeof text, format ? format : "", args);
    _BKLshowError(context, text);
}

void BKLerrorBox(_BklContext* context, int number, ...) {
    va_list args;
    va_start(args, number);
    _verrorBox(context, number, args);
    va_end(args);
}

void _BKLerrorBox(_BklContext* context, int number, ...) {
    va_list args;
    va_start(args, number);
    _verrorBox(context, number, args);
    va_end(args);
}

void _BKLshowError(_BklContext* context, const char* text) {
    if (!_BKLisLive(context) || !context->app || !text) return;
    const _BklGuiHooks* hooks = BKLinqGuiHooks();
    if (!hooks || !hooks->showError) return;
    char buffer[1024];
    snprintf(buffer, sizeof buffer, "%s.", text);
    buffer[0] = (char)strXtab_upper[(unsigned char)buffer[0]];
    hooks->showError(context, buffer);
}

void _BKLshowErrorBox(_BklContext* context) {
    if (!_BKLisLive(context) || !context->app) return;
    const _BklGuiHooks* hooks = BKLinqGuiHooks();
    if (!hooks || !hooks->showLogWindow || !context->logPath[0]) return;
    if (OSfile(context->logPath) != OS_FILE_FILE) {
        int fd = open(context->logPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
    context->errorLogWindow = hooks->showLogWindow(context, context->logPath, context->errorLogWindow);
}

const char* _BKLinqLogPath(_BklContext* context) { return context ? context->logPath : ""; }
