// Descriptor sets for waiting on several listening sockets at once.
//
// Three sets (read, write, exception) and a backup of each; the registered descriptors are kept in the
// order of registration, at most QVL_MAX_FDS of them.
#ifndef TAVORIN_GATEWAY_QVFDSET_H
#define TAVORIN_GATEWAY_QVFDSET_H

#include <sys/select.h>

// Bit mask naming sets: every function acts on each set named.
typedef int QvlSelectSetType;
#define QVL_SELECT_READ 1
#define QVL_SELECT_WRITE 2
#define QVL_SELECT_EXCEPTION 4

#define QVL_MAX_FDS 64

extern fd_set fdReadSet, fdWriteSet, fdExceptionSet;
extern fd_set fdReadSetBackup, fdWriteSetBackup, fdExceptionSetBackup;
extern int fd_array[QVL_MAX_FDS];
extern int num_fds;
extern int maxfd;
extern int fdindex;

void QvlUtilInitFDSet(QvlSelectSetType sets);
void QvlUtilBackupFDSet(QvlSelectSetType sets);
void QvlUtilRestoreFDSet(QvlSelectSetType sets);
// Sets the descriptor's bit in each named set and registers it; its position in the list, or -1 when
// the list is full or the descriptor does not fit a descriptor set (its bit is then not set either).
int QvlUtilAddFDToSet(int fd, QvlSelectSetType sets);
// Waits without a time limit; the system call's result. The sets then hold the ready descriptors.
int QvlUtilSelect(void);
// The first registered descriptor that is set in any of the sets, -1 when none is.
int QvlUtilGetFD(void);
// The next ready registered descriptor after the one last found, -1 when none is.
int QvlUtilGetNextFD(void);

#endif
