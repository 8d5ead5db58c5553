// Full-text queries on a book's index and library queries on a collection index.
#include <string.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/mbcs.h"
#include "base/os.h"
#include "base/path.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "engine/dil.h"
#include "engine/index.h"

namespace {

// The index's processing callback of one query run: its first call reads and synchronises with the
// display (so that whatever was sent before the query is seen during it), the later ones are paced.
struct _Progress {
    _BklContext* context;
    bool first;
};

void _progress(_Index*, void* data) {
    _Progress* p = (_Progress*)data;
    if (p->first) {
        p->first = false;
        BKLnextEvents(p->context);
    } else {
        _BKLpacedEvents(p->context);
    }
}

// Status bits of a book query to the last error.
void _mapStatus(bool made, int status) {
    _BKLsetError(0);
    if (made) {
        if (status & 1) _BKLsetError(11);
        return;
    }
    if (status & 2) _BKLsetError(12);
    if (status & 8) _BKLsetError(4);
    if (status & 4) _BKLsetError(14);
    if (status & 1) _BKLsetError(11);
    if ((status & 1) && (status & 4)) _BKLsetError(13);
}

_BklQuery* _record(_BklBook* book, _IndexQuery* q) {
    _BklQuery* r = (_BklQuery*)OScalloc(sizeof(_BklQuery));
    if (!r) {
        INDEXdestroyQuery(q);
        _BKLsetError(4);
        return nullptr;
    }
    r->book = book;
    r->query = q;
    return r;
}

// An index word number to a position in the element tree; position 0 when the conversion fails.
void _convert(_Et* et, eid element, long word, int end, eid* outElement, long* outPosition) {
    long base = ETgetWordNum(et, element);
    eid node = element;
    long index = 0;
    if (base < 0 || ETgetWordPosition(et, element, word - base + 1, &node, &index, nullptr, end) < 0) {
        *outElement = element;
        *outPosition = 0;
        return;
    }
    *outElement = node;
    *outPosition = index;
}

// Why the last query of the toolkit was refused (BKLinqQueryProblem).
std::string gQueryProblem;

// A query that the index did not make because its text does not parse: the reason is kept and reported.
void _noteRefused(_BklContext* c, const char* text, int status) {
    if (!(status & INDEX_FLAG_PARSE)) return;
    char why[512];
    if (!INDEXinqParseProblem(why, sizeof why)) return;
    gQueryProblem = why;
    _BKLreportRefusedQuery(c, text, why);
}

// The form of a typed query text to run on a book's index: the text itself, or, when the locale is
// multibyte and the book single-byte, its ISO 8859-1 form (STRfromLocale) if the book is written in that
// (INDEXchooseForm).
std::string _formFor(_BklBook* book, const char* text) {
    std::string latin1;
    CodesetId codeset = book->et ? ETgetDocCodeset(book->et) : OSgetInternalCodeset(-1);
    if (STRfromLocale(text, codeset, &latin1) && latin1 != text &&
        INDEXchooseForm(book->index, text, latin1.c_str()) == 1)
        return latin1;
    return text;
}

}  // namespace

const char* BKLinqQueryProblem(void) { return gQueryProblem.c_str(); }

void _BKLreportRefusedQuery(_BklContext* c, const char* text, const char* reason) {
    if (!_BKLisLive(c) || !reason || !*reason) return;
    _BKL_REPORT(c, ERRerrNum(c->err, 3052, text ? text : "", reason));
}

_BklQuery* _BKLnewQuery(_BklBook* book, const char* text, int) {
    gQueryProblem.clear();
    if (!book) {
        _BKLsetError(12);
        return nullptr;
    }
    if (book->flags & BKL_OPEN_QUERY_RUNNING) {
        _BKLsetError(12);
        return nullptr;
    }
    book->flags &= ~(long)BKL_OPEN_QUERY_CANCELLED;
    _BklContext* c = book->context;
    if (!book->index) {
        if (_BKLisLive(c)) _BKL_REPORT(c, ERRerrNum(c->err, 4255, "query"));
        _BKLsetError(12);
        return nullptr;
    }
    _BKLupdateIndexOptions(c, book);
    // What the reader typed is in the locale's encoding; the book may be in ISO 8859-1.
    std::string asked = _formFor(book, text ? text : "");
    book->flags |= BKL_OPEN_QUERY_RUNNING;
    if (c) c->queriesRunning++;
    _Progress progress = {c, true};
    INDEXsetProcessingCallback(book->index, _progress, &progress);
    int status = 0;
    _IndexQuery* q = INDEXnewQuery(book->index, asked.c_str(), &status);
    INDEXsetProcessingCallback(book->index, nullptr, nullptr);
    if (!q) _noteRefused(c, text ? text : "", status);
    book->flags &= ~(long)BKL_OPEN_QUERY_RUNNING;
    if (c) c->queriesRunning--;
    // The context was destroyed while the query ran: the query is given up, and the outermost query run
    // carries the destruction out (a view's runner does it itself, once it has let go of its view).
    if (c && c->destroyWaiting) {
        INDEXdestroyQuery(q);
        if (!(book->flags & BKL_OPEN_QUERY_HELD)) _BKLfinishWaitingDestroy(c);
        _BKLsetError(12);
        return nullptr;
    }
    // The book was released while the query ran: unless a view's runner carries that out itself, it is
    // done now and the query is given up with the book.
    if (!(book->flags & BKL_OPEN_QUERY_HELD) && _BKLhandlePendingBookDestroy(book)) {
        INDEXdestroyQuery(q);
        _BKLsetError(12);
        return nullptr;
    }
    _mapStatus(q != nullptr, status);
    if (!q) return nullptr;
    return _record(book, q);
}

_BklQuery* BKLnewQuery(_BklBook* book, const char* text) { return _BKLnewQuery(book, text, 0); }

_BklQuery* BKLmergeQueries(_BklQuery* q1, _BklQuery* q2, int op) {
    if (!q1 || !q2 || !q1->book || !q1->book->index) return nullptr;
    int code = (op == 0 || op == 1 || op == 2 || op == 3 || op == 5) ? op : 4;
    int status = 0;
    _IndexQuery* q = INDEXmergeQuery(q1->book->index, q1->query, q2->query, code, &status, 0);
    _mapStatus(q != nullptr, status);
    if (!q) return nullptr;
    return _record(q1->book, q);
}

_BklQuery* BKLnewFakeQuery(_BklBook* book, int count, const eid* elements) {
    if (!book || count < 1 || !book->index || !elements) return nullptr;
    std::vector<eid> copy(elements, elements + count);
    _IndexQuery* q = INDEXbuildNewQuery(book->index, count, copy.data(), nullptr, nullptr);
    if (!q) return nullptr;
    return _record(book, q);
}

void _BKLqueryCancel(_BklBook* book) {
    if (!book || !(book->flags & BKL_OPEN_QUERY_RUNNING)) return;
    INDEXabort(book->index);
    book->flags |= BKL_OPEN_QUERY_CANCELLED;
}
void BKLcancelQuery(_BklBook* book) { _BKLqueryCancel(book); }
void BKLqueryCancel(_BklBook* book) { _BKLqueryCancel(book); }

void _BKLdestroyQuery(_BklQuery* q) {
    if (!q) return;
    INDEXdestroyQuery(q->query);
    OSfree(q);
}
void BKLdestroyQuery(_BklQuery* q) { _BKLdestroyQuery(q); }

int BKLqueryStartSequence(_BklQuery* q) {
    if (!q) return -1;
    q->started = 0;
    return 0;
}

int BKLqueryNextSequence(_BklQuery* q, eid* startElement, eid* endElement, long* startPosition, long* endPosition) {
    if (!q || !q->query) return 1;
    _IndexQueryFound& f = q->cursor;
    int r;
    if (!q->started) {
        memset(&f, 0, sizeof f);
        r = INDEXsetSeq(q->query, &f);
        q->started = 1;
    } else {
        r = INDEXnextSeq(q->query, &f);
    }
    if (r < 0) return 1;
    eid se = (eid)f.startElement, ee = (eid)f.endElement;
    long sp = f.startWord, ep = f.endWord;
    if (f.startWord != 0 && q->book && q->book->et) {
        _convert(q->book->et, (eid)f.startElement, f.startWord, 0, &se, &sp);
        _convert(q->book->et, (eid)f.endElement, f.endWord, 1, &ee, &ep);
    }
    if (startElement) *startElement = se;
    if (endElement) *endElement = ee;
    if (startPosition) *startPosition = sp;
    if (endPosition) *endPosition = ep;
    return 0;
}

long BKLqueryGetFreq(_BklQuery* q, eid element) {
    if (!q || element == 0) return -1;
    long n = INDEXgetFreq(q->query, element);
    return n == -1 ? 0 : n;
}

_BklLibQuery* BKLnewLibQuery(_BklContext* c, const char* collectionDir, const char* queryText, int flags) {
    gQueryProblem.clear();
    if (!_BKLisLive(c) || !collectionDir) {
        _BKLsetError(12);
        return nullptr;
    }
    char dir[PATH_BUFSIZE];
    // The index's own messages (a file that is not a regular file) reach this context.
    _Dil* dil = nullptr;
    if (*PATHsnprintf(dir, sizeof dir, PATH_LIBIDX, collectionDir)) _BKL_REPORT(c, dil = DILnew(dir, 0, c->dataDir));
    if (!dil) {
        _BKL_REPORT(c, ERRerrNum(c->err, 4255, "query"));
        _BKLsetError(12);
        return nullptr;
    }
    int status = 0;
    // What the reader typed is in the locale's encoding; each book counts by the form it is written in. A
    // text the index finds nothing of is kept: a book compiled or added since the index may hold it.
    _DilQuery* q = DILnewTypedQuery(dil, queryText ? queryText : "", (flags & 1) | DIL_KEEP_EMPTY, &status);
    if (!q) _noteRefused(c, queryText ? queryText : "", status);
    _BKLsetError(0);
    if (q) {
        if (status & 1) _BKLsetError(11);
    } else if (status & 2) {
        _BKLsetError(12);
    } else if (status & 8) {
        _BKLsetError(4);
    } else if (status & 4) {
        _BKLsetError(14);
    } else if (status & 1) {
        _BKLsetError(13);
    }
    if (!q) {
        DILdestroy(dil);
        return nullptr;
    }
    _BklLibQuery* r = (_BklLibQuery*)OScalloc(sizeof(_BklLibQuery));
    if (!r) {
        DILdestroyQuery(q);
        DILdestroy(dil);
        _BKLsetError(4);
        return nullptr;
    }
    r->dil = dil;
    r->query = q;
    r->status = status;
    r->context = c;
    return r;
}

long BKLlibQuery(_BklLibQuery* lq, const char* name, const char* bookName, int flags) {
    if (!lq) return -1;
    long count = 0;
    int state = name && bookName ? DILbookState(lq->dil, name, bookName) : 0;
    bool own = state != DIL_BOOK_CURRENT ||
               ((flags & 2) && (lq->status & 0x200) && (DILqueryFlagsOfBook(lq->dil, lq->query, bookName) & 0x200));
    if (state && own) {
        // The count runs the text on the book's own index; the collection is the index's parent.
        if (state != DIL_BOOK_UNREADABLE && DILqueryExactHits(lq->query, name, bookName, &count) == 1) return count;
        const char *reason = nullptr, *detail = nullptr;
        if (DILinqBookProblem(&reason, &detail) && _BKLisLive(lq->context))
            _BKL_REPORT(lq->context, ERRerrNum(lq->context->err, 4337, bookName, name, reason, detail));
        return -1;
    }
    int r = DILqueryHowManyInBook(lq->dil, lq->query, name, bookName, &count);
    if (r == 0 || r == 3) return -1;
    return count;
}

void BKLdestroyLibQuery(_BklLibQuery* lq) {
    if (!lq) return;
    DILdestroyQuery(lq->query);
    DILdestroy(lq->dil);
    OSfree(lq);
}
