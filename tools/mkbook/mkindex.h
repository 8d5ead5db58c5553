// The full-text index of a book written by mkbook.
#ifndef TAVORIN_TOOLS_MKINDEX_H
#define TAVORIN_TOOLS_MKINDEX_H

#include "engine/etwrite.h"

// Writes index/{index.dat,vocab.dat,index.log} of the book folder held open (shown names it in messages)
// for a tree that ETWwriteBookAt has written there (element numbers come from it), every file through the
// descriptor: words (kind 1) with the punctuation around them (kinds 8, 9) at their book-wide word numbers
// on their text node, element type names (kind 3, span of the subtree) and attributes (kind 2,
// "name=value" with the attribute's number). memoryLimit 0: 32 MB. 1 written, 0 after a reported error.
int MKBOOKwriteIndex(_EtwTree* tree, int bookFolder, const char* shown, const EtwOptions* options,
                     long memoryLimit);

#endif
