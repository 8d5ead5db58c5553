// Collection references: how a text names one of a list of collections, each a folder with an optional
// name (the web's aliases of MERO_COLLECTIONS, the reader's "folder=name" entries). The web resolves the
// collection of a link or a page parameter by it, the reader the "database" of a link: one rule for both.
//
// A reference names a collection
// - by its name: the reference is the name, or the name followed by "/" and a path inside the collection;
// - by its folder's last whole folder names: "lib" and "srv/lib" name /srv/lib, never /srv/mylib; a
//   reference that begins with "/" names the folder it ends ("/lib" names /srv/lib); what follows those
//   names after a "/" is a path inside the collection ("lib/books/x").
// Names and folders are compared byte for byte: folder names are case-sensitive, so "LIB" is another
// folder than "lib". Callers try the collections in their order; the first one named wins.
#ifndef TAVORIN_BASE_COLLREF_H
#define TAVORIN_BASE_COLLREF_H

enum { COLLREF_NONE = 0, COLLREF_NAME = 1, COLLREF_FOLDER = 2 };

// Whether reference names the collection of folder (without a trailing "/") and name (null or empty for
// none): COLLREF_NAME, COLLREF_FOLDER or COLLREF_NONE. With rest given and a collection named, *rest points
// into reference where its path inside the collection begins: the empty text, or a "/".
int COLLREFnames(const char* folder, const char* name, const char* reference, const char** rest);

#endif
