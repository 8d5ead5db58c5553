// Binary search trees: an ordered set of caller objects with parent links, ordered by a caller's compare
// function. Every fifth insertion splays the new node to the root, which keeps the tree from degenerating
// without balancing on every insertion. Nodes come from the system allocator or from the caller's arena.
#ifndef TAVORIN_BASE_TREE_H
#define TAVORIN_BASE_TREE_H

#include "base/falloc.h"

// Orders key against element: -1 when key goes before the element, 0 when equal, 1 when after. (Any
// negative or positive value is taken as -1 or 1.) data is the tree's compare data.
typedef int (*TreeCompareFunction)(void* key, void* element, void* data);

struct _TreeNode {
    _TreeNode* left;
    _TreeNode* right;
    _TreeNode* parent;
    void* element;
};

struct _Tree {
    int count;
    _TreeNode* root;
    TreeCompareFunction compare;
    _TreeNode* seq;       // the node the next TREEnextSeq returns
    _TreeNode* last;      // the node most recently inserted, or found equal by an insertion
    void* compareData;    // third argument of every comparison
    _Falloc* arena;       // the caller's arena for nodes, or null
};

// A new empty tree with the given compare data and node arena (null: nodes from the system allocator). The
// first argument is reserved and ignored. Null when memory is short or compare is null.
_Tree* TREEnew(int reserved, TreeCompareFunction compare, void* compareData, _Falloc* arena);
_Tree* TREEsetCompareData(_Tree* tree, void* data);

// Inserts the element unless an equal one is stored; returns the element stored for that key (the existing
// one, or the new one), null when no node could be allocated.
void* TREEinsert(_Tree* tree, void* element);
// Replaces the element of the node most recently inserted or found equal by an insertion; returns the
// element, or null when there is no such node.
void* TREEchangeDataForMostRecentlyAddedNode(_Tree* tree, void* element);
void* TREEsearch(_Tree* tree, void* key);
// The element equal to key, else the smallest element after key, else null.
void* TREEsearchForNextGreaterOrEqual(_Tree* tree, void* key);
// Removes the element equal to key and returns it; null when there is none.
void* TREEdelete(_Tree* tree, void* key);

// An in-order walk from the element TREEsearchForNextGreaterOrEqual finds, or from the smallest element
// when key is null.
void TREEstartSeq(_Tree* tree, void* key);
int TREEnextSeq(_Tree* tree, void** element);

int TREEinqNumElements(_Tree* tree);
// Removes all elements (nodes from the arena stay in it); returns 1.
int TREEreset(_Tree* tree);
// Frees the nodes (unless they live in the arena) and the tree; null accepted.
void TREEdestroy(_Tree* tree);

#endif
