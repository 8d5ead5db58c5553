// The full-text index of a book written by mkbook.
#ifndef TAVORIN_TOOLS_MKINDEX_H
#define TAVORIN_TOOLS_MKINDEX_H

#include "engine/etwrite.h"

// Writes dbase/books/book/index/{index.dat,vocab.dat,index.log} for a tree that ETWwriteBook has written
// (element numbers come from it): words (kind 1) with the punctuation around them (kinds 8, 9) at their
// book-wide word numbers on their text node, element type names (kind 3, span of the subtree) and
// attributes (kind 2, "name=value" with the attribute's number). memoryLimit 0: 32 MB.
// 1 written, 0 after a reported error.
int MKBOOKwriteIndex(_EtwTree* tree, const char* dbase, const char* book, const EtwOptions* options,
                     long memoryLimit);

#endif
