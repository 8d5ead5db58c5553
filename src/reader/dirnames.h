// The file names of a reader window's file dialog: the names in one directory, sorted, without those that
// begin with '.' and without the temporary files of saves ("NAME.save.XXXXXX").
#ifndef TAVORIN_READER_DIRNAMES_H
#define TAVORIN_READER_DIRNAMES_H

struct _Ilist;

// A new item list of the names (the caller destroys it with ILISTdestroy); empty when the directory cannot
// be read or `dir` is null.
_Ilist* _READERdirNames(const char* dir);

// The longest name the file dialog of `dir` may take: one that fits the window's name buffer of `buffer`
// bytes, keeps the path (the directory, a slash and the name) shorter than `pathLimit` bytes, and can be
// saved in the directory (the save's temporary name included). 0 when none fits.
int _READERnameMax(const char* dir, int buffer, int pathLimit);

#endif
