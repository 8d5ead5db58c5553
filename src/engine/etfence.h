// The fence of virtual documents: which books a virtual document's sub-books may be.
#ifndef TAVORIN_ENGINE_ETFENCE_H
#define TAVORIN_ENGINE_ETFENCE_H

// A process-wide fence on the sub-books that virtual documents may open: when set, every sub-book's
// collection directory and book name are passed to it before the sub-book is opened, and one it answers 0
// for fails the virtual document's open (error 4196). A server sets it to keep virtual documents to the
// books it serves; null (the default) lets every sub-book through.
typedef int (*EtSubbookFence)(const char* dbase, const char* book);
void ETsetSubbookFence(EtSubbookFence fence);

#endif
