// Directory reader of the gateway (see qvdir.h).
#include "gateway/qvdir.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>

#include "base/os.h"
#include "gateway/qvexcept.h"

// The filter and comparison last given; a QvlDirNew without filter uses the current one.
static QvlDirFilter _QvlDirCurrentFilter = nullptr;
static QvlDirCompare _QvlDirCurrentCompare = nullptr;

static int _QvlDirCompareNames(QvlDirEntry* a, QvlDirEntry* b) { return strcmp(a->name, b->name); }

static void _QvlDirFreeEntry(QvlDirEntry* entry) {
  OSfree(entry->name);
  OSfree(entry);
}

QvlDirectory* QvlDirNew(const char* path, QvlDirFilter filter) {
  if (path == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  if (filter != nullptr) _QvlDirCurrentFilter = filter;

  QvlDirectory* directory = (QvlDirectory*)OScalloc((int)sizeof(QvlDirectory));
  if (directory == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  DIR* dir = opendir(path);
  if (dir == nullptr) {
    int error = errno;  // the caller tells a missing folder from one it may not read
    OSfree(directory);
    errno = error;
    return nullptr;
  }

  size_t pathLength = strlen(path);
  QvlDirEntry* last = nullptr;
  struct dirent* item;
  while ((item = readdir(dir)) != nullptr) {
    size_t nameLength = strlen(item->d_name);
    QvlDirEntry* entry = (QvlDirEntry*)OScalloc((int)sizeof(QvlDirEntry));
    if (entry == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
    entry->name = (char*)OSmalloc((int)nameLength + 1);
    if (entry->name == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
    memcpy(entry->name, item->d_name, nameLength + 1);

    // The joined path is sized to fit, so no entry is lost to a long directory path.
    char* full = (char*)OSmalloc((int)(pathLength + nameLength + 2));
    if (full == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
    memcpy(full, path, pathLength);
    full[pathLength] = '/';
    memcpy(full + pathLength + 1, item->d_name, nameLength + 1);
    int statFailed = stat(full, &entry->status) != 0;
    OSfree(full);

    if (statFailed || (_QvlDirCurrentFilter != nullptr && _QvlDirCurrentFilter(entry) == 0)) {
      _QvlDirFreeEntry(entry);
      continue;
    }
    entry->previous = last;
    if (last == nullptr)
      directory->first = entry;
    else
      last->next = entry;
    last = entry;
    directory->cursor = entry;
    directory->count++;
  }
  closedir(dir);
  QvlDirReset(directory);
  return directory;
}

void QvlDirDelete(QvlDirectory* directory) {
  if (directory == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  QvlDirEntry* entry = directory->first;
  while (entry != nullptr) {
    QvlDirEntry* next = entry->next;
    _QvlDirFreeEntry(entry);
    entry = next;
  }
  OSfree(directory);
}

int QvlDirCount(QvlDirectory* directory) {
  if (directory == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  return directory->count;
}

void QvlDirReset(QvlDirectory* directory) {
  if (directory == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  directory->cursor = directory->first;
}

QvlDirEntry* QvlDirNextEntry(QvlDirectory* directory) {
  if (directory == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  QvlDirEntry* entry = directory->cursor;
  if (entry != nullptr) directory->cursor = entry->next;
  return entry;
}

// Merges two sorted chains (linked by next only); on equal keys the entry of a comes first, which keeps
// the sort stable.
static QvlDirEntry* _QvlDirMerge(QvlDirEntry* a, QvlDirEntry* b, QvlDirCompare compare) {
  QvlDirEntry head;
  QvlDirEntry* tail = &head;
  while (a != nullptr && b != nullptr) {
    if (compare(b, a) < 0) {
      tail->next = b;
      b = b->next;
    } else {
      tail->next = a;
      a = a->next;
    }
    tail = tail->next;
  }
  tail->next = a != nullptr ? a : b;
  return head.next;
}

// Stable merge sort of a chain of count entries linked by next.
static QvlDirEntry* _QvlDirMergeSort(QvlDirEntry* list, int count, QvlDirCompare compare) {
  if (count < 2) {
    if (list != nullptr) list->next = nullptr;
    return list;
  }
  int half = count / 2;
  QvlDirEntry* second = list;
  for (int i = 0; i < half; i++) second = second->next;
  QvlDirEntry* first = _QvlDirMergeSort(list, half, compare);
  second = _QvlDirMergeSort(second, count - half, compare);
  return _QvlDirMerge(first, second, compare);
}

// Sorting gives the same order as moving, again and again, the first entry that compares below its
// predecessor in front of it (entries that compare equal never pass each other), but in n log n steps.
void QvlDirSort(QvlDirectory* directory, QvlDirCompare compare) {
  if (directory == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  _QvlDirCurrentCompare = compare != nullptr ? compare : _QvlDirCompareNames;

  // The chain must be intact in both directions before it is relinked.
  int count = 0;
  QvlDirEntry* previous = nullptr;
  for (QvlDirEntry* entry = directory->first; entry != nullptr; entry = entry->next) {
    if (entry->previous != previous) QVL_RAISE(QVL_EXC_ASSERT);
    previous = entry;
    count++;
  }
  if (count != directory->count) QVL_RAISE(QVL_EXC_ASSERT);

  directory->first = _QvlDirMergeSort(directory->first, count, _QvlDirCurrentCompare);
  previous = nullptr;
  for (QvlDirEntry* entry = directory->first; entry != nullptr; entry = entry->next) {
    entry->previous = previous;
    previous = entry;
  }
  QvlDirReset(directory);
}

const char* QvlDirEntryName(QvlDirEntry* entry) {
  if (entry == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  return entry->name;
}

time_t QvlDirEntryTime(QvlDirEntry* entry) {
  if (entry == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  return entry->status.st_mtime;
}

off_t QvlDirEntrySize(QvlDirEntry* entry) {
  if (entry == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  return entry->status.st_size;
}

bool QvlDirEntryIsDir(QvlDirEntry* entry) {
  if (entry == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  return (entry->status.st_mode & 0xf000) == 0x4000;
}
