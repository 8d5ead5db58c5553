// Binary search trees.
#include "base/tree.h"

#include "base/os.h"

namespace {

// Clamps the caller's result to -1, 0 or 1, so callers can branch on the sign alone; the key is
// always the first argument and the tree's compare data the third.
inline int _TREEcompare(_Tree* tree, void* key, _TreeNode* node) {
    int c = tree->compare(key, node->element, tree->compareData);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The node must be non-null; following left links gives the smallest element of its subtree.
_TreeNode* _TREEleftmost(_TreeNode* node) {
    while (node->left) node = node->left;
    return node;
}

// The in-order successor of node, or null at the end.
_TreeNode* _TREEnextInOrderNode(_TreeNode* node) {
    // With a right subtree, the successor is that subtree's smallest node. Otherwise the walk
    // climbs while node is a right child, and the first parent reached from a left child is next.
    // For root 2 with children 1 and 3: 1 climbs once and gets 2; 3 climbs to 2, which has no
    // parent, so the result is null.
    if (node->right) return _TREEleftmost(node->right);
    while (node->parent && node == node->parent->right) node = node->parent;
    return node->parent;
}

// The node equal to key (*exact = 1), else the node of the smallest element after key (*exact = 0), else
// null.
_TreeNode* _TREEfindElement(_Tree* tree, void* key, int* exact) {
    *exact = 0;
    _TreeNode* node = tree->root;
    _TreeNode* last = nullptr;
    int c = 0;
    while (node) {
        c = _TREEcompare(tree, key, node);
        if (c == 0) {
            *exact = 1;
            return node;
        }
        last = node;
        node = c < 0 ? node->left : node->right;
    }
    // An empty tree gives null.
    if (!last) return nullptr;
    // The search fell off last's left side, so last is the smallest element after key. For root 2
    // with children 1 and 3 and key 2.5: right at 2, left at 3, so 3 is returned.
    if (c < 0) return last;
    // The search fell off last's right side, so the answer is last's successor. With key 4 the
    // search ends right of 3, and 3 has no successor, so the result is null.
    return _TREEnextInOrderNode(last);
}

// Lifts node over its parent, moving node's inner subtree to the parent.
void _TREErotate(_Tree* tree, _TreeNode* node) {
    // The node must have a parent. In-order order is unchanged: only the subtree between node and
    // parent changes sides.
    _TreeNode* parent = node->parent;
    _TreeNode* grand = parent->parent;
    if (node == parent->left) {
        parent->left = node->right;
        if (node->right) node->right->parent = parent;
        node->right = parent;
    } else {
        parent->right = node->left;
        if (node->left) node->left->parent = parent;
        node->left = parent;
    }
    parent->parent = node;
    node->parent = grand;
    if (!grand)
        tree->root = node;
    else if (grand->left == parent)
        grand->left = node;
    else
        grand->right = node;
}

// Splays node to the root.
void _TREEbalance(_Tree* tree, _TreeNode* node) {
    // Each step is one of three cases: a single rotation when parent is the root; parent then node
    // when both are left children or both right children; node twice when they lean opposite ways.
    // The loop ends with node as the root.
    while (node->parent) {
        _TreeNode* parent = node->parent;
        _TreeNode* grand = parent->parent;
        if (!grand) {
            _TREErotate(tree, node);
        } else if ((node == parent->left) == (parent == grand->left)) {
            _TREErotate(tree, parent);
            _TREErotate(tree, node);
        } else {
            _TREErotate(tree, node);
            _TREErotate(tree, node);
        }
    }
}

// Arena nodes are never freed one by one.
void _TREEfreeNode(_Tree* tree, _TreeNode* node) {
    if (!tree->arena) OSfree(node);
}

// Frees the nodes of the tree without recursion (a degenerate tree may be deep).
void _TREEfreeAll(_Tree* tree) {
    // Nodes from the caller's arena stay there untouched; the arena's owner frees them.
    _TreeNode* node = tree->arena ? nullptr : tree->root;
    // Descends to a leaf, unlinks it from its parent, frees it and resumes at the parent, which
    // may now be a leaf itself, so no stack is needed.
    while (node) {
        if (node->left) {
            node = node->left;
        } else if (node->right) {
            node = node->right;
        } else {
            _TreeNode* parent = node->parent;
            if (parent) {
                if (parent->left == node)
                    parent->left = nullptr;
                else
                    parent->right = nullptr;
            }
            _TREEfreeNode(tree, node);
            node = parent;
        }
    }
    // The fields are reset even when the arena left the loop empty, so the tree is usable again.
    tree->root = nullptr;
    tree->count = 0;
    tree->seq = nullptr;
    tree->last = nullptr;
}

// Puts child (possibly null) in node's place under node's parent.
void _TREEreplace(_Tree* tree, _TreeNode* node, _TreeNode* child) {
    // Only the parent side is relinked; node's own fields are left as they were.
    if (child) child->parent = node->parent;
    if (!node->parent)
        tree->root = child;
    else if (node->parent->left == node)
        node->parent->left = child;
    else
        node->parent->right = child;
}

}  // namespace

_Tree* TREEnew(int reserved, TreeCompareFunction compare, void* compareData, _Falloc* arena) {
    if (!compare) return nullptr;
    // Zeroed memory makes the tree empty: count, root, seq and last start at zero or null.
    _Tree* tree = (_Tree*)OScalloc(sizeof(_Tree));
    if (!tree) return nullptr;
    tree->compare = compare;
    tree->compareData = compareData;
    tree->arena = arena;
    return tree;
}

_Tree* TREEsetCompareData(_Tree* tree, void* data) {
    if (tree) tree->compareData = data;
    return tree;
}

void* TREEinsert(_Tree* tree, void* element) {
    if (!tree) return nullptr;
    _TreeNode* parent = nullptr;
    int c = 0;
    for (_TreeNode* node = tree->root; node;) {
        c = _TREEcompare(tree, element, node);
        if (c == 0) {
            tree->last = node;
            return node->element;
        }
        parent = node;
        node = c < 0 ? node->left : node->right;
    }
    // Allocation happens only after the search has ruled out an equal element.
    _TreeNode* node = tree->arena ? (_TreeNode*)FALLOCalloc(tree->arena, sizeof(_TreeNode), 0)
                                  : (_TreeNode*)OSmalloc(sizeof(_TreeNode));
    if (!node) return nullptr;
    node->left = node->right = nullptr;
    node->parent = parent;
    node->element = element;
    if (!parent)
        tree->root = node;
    else if (c < 0)
        parent->left = node;
    else
        parent->right = node;
    tree->last = node;
    // The count is taken before the increment, so the sixth, eleventh and later new nodes are
    // splayed to the root.
    if (tree->count > 0 && tree->count % 5 == 0) _TREEbalance(tree, node);
    tree->count++;
    return element;
}

void* TREEchangeDataForMostRecentlyAddedNode(_Tree* tree, void* element) {
    if (!tree || !tree->last) return nullptr;
    // Nothing is reordered, so the new element must compare as the old one did, or later searches
    // may miss it.
    tree->last->element = element;
    return element;
}

void* TREEsearch(_Tree* tree, void* key) {
    if (!tree) return nullptr;
    int exact;
    _TreeNode* node = _TREEfindElement(tree, key, &exact);
    return exact ? node->element : nullptr;
}

void* TREEsearchForNextGreaterOrEqual(_Tree* tree, void* key) {
    if (!tree) return nullptr;
    int exact;
    _TreeNode* node = _TREEfindElement(tree, key, &exact);
    return node ? node->element : nullptr;
}

void* TREEdelete(_Tree* tree, void* key) {
    if (!tree) return nullptr;
    int exact;
    _TreeNode* node = _TREEfindElement(tree, key, &exact);
    if (!exact) return nullptr;
    void* element = node->element;
    if (tree->seq == node) tree->seq = _TREEnextInOrderNode(node);
    // The element of the node is going: the most recent node no longer stands for anything.
    if (tree->last == node) tree->last = nullptr;
    tree->count--;
    // With a left subtree, the node keeps its place and takes its predecessor's element. That
    // predecessor has no right child, so its left child can take its place without breaking the
    // order.
    if (node->left) {
        // The largest element of the left subtree moves into the node; its own node goes.
        _TreeNode* rightmost = node->left;
        while (rightmost->right) rightmost = rightmost->right;
        _TREEreplace(tree, rightmost, rightmost->left);
        node->element = rightmost->element;
        // A walk positioned on the predecessor follows its element into node.
        if (tree->seq == rightmost) tree->seq = node;
        if (tree->last == rightmost) tree->last = node;
        _TREEfreeNode(tree, rightmost);
    } else {
        _TREEreplace(tree, node, node->right);
        _TREEfreeNode(tree, node);
    }
    return element;
}

void TREEstartSeq(_Tree* tree, void* key) {
    if (!tree) return;
    if (!key) {
        tree->seq = tree->root ? _TREEleftmost(tree->root) : nullptr;
        return;
    }
    int exact;
    // Null when every element is before key, so the first TREEnextSeq returns 0.
    tree->seq = _TREEfindElement(tree, key, &exact);
}

int TREEnextSeq(_Tree* tree, void** element) {
    if (!tree || !tree->seq) return 0;
    if (element) *element = tree->seq->element;
    // The element is handed out before the cursor advances, so each call yields exactly one
    // element.
    tree->seq = _TREEnextInOrderNode(tree->seq);
    return 1;
}

int TREEinqNumElements(_Tree* tree) {
    return tree ? tree->count : 0;
}

int TREEreset(_Tree* tree) {
    if (!tree) return 0;
    _TREEfreeAll(tree);
    return 1;
}

void TREEdestroy(_Tree* tree) {
    if (!tree) return;
    _TREEfreeAll(tree);
    OSfree(tree);
}
