// The file names of a reader window's file dialog: the names in one directory, sorted, without those that
// begin with '.' and without the temporary files of saves ("NAME.save.XXXXXX").
#ifndef TAVORIN_READER_DIRNAMES_H
#define TAVORIN_READER_DIRNAMES_H

struct _Ilist;

// A new item list of the names (the caller destroys it with ILISTdestroy); empty when the directory cannot
// be read or `dir` is null.
_Ilist* _READERdirNames(const char* dir);

#endif
