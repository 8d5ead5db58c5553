/*
 * Keeps one process-wide select() state that all callers share: three descriptor sets with a saved
 * copy of each, the registered descriptors in registration order, the select width and a scan
 * cursor. Descriptors are registered with QvlUtilAddFDToSet, and QvlUtilBackupFDSet saves the
 * sets. QvlUtilSelect leaves only the ready descriptors in the sets, so QvlUtilRestoreFDSet must
 * refill them before the next wait. After a wait, QvlUtilGetFD restarts the fdindex cursor and
 * QvlUtilGetNextFD continues from it, so ready descriptors come back in registration order.
 */
#include "gateway/qvfdset.h"

#include <cstring>

fd_set fdReadSet, fdWriteSet, fdExceptionSet;
fd_set fdReadSetBackup, fdWriteSetBackup, fdExceptionSetBackup;
int fd_array[QVL_MAX_FDS];
int num_fds = 0;
int maxfd = -1;
int fdindex = -1;

void QvlUtilInitFDSet(QvlSelectSetType sets)
{
    if (sets & QVL_SELECT_READ)
        FD_ZERO(&fdReadSet);
    if (sets & QVL_SELECT_WRITE)
        FD_ZERO(&fdWriteSet);
    if (sets & QVL_SELECT_EXCEPTION)
        FD_ZERO(&fdExceptionSet);
}

void QvlUtilBackupFDSet(QvlSelectSetType sets)
{
    if (sets & QVL_SELECT_READ)
        fdReadSetBackup = fdReadSet;
    if (sets & QVL_SELECT_WRITE)
        fdWriteSetBackup = fdWriteSet;
    if (sets & QVL_SELECT_EXCEPTION)
        fdExceptionSetBackup = fdExceptionSet;
}

void QvlUtilRestoreFDSet(QvlSelectSetType sets)
{
    if (sets & QVL_SELECT_READ)
        fdReadSet = fdReadSetBackup;
    if (sets & QVL_SELECT_WRITE)
        fdWriteSet = fdWriteSetBackup;
    if (sets & QVL_SELECT_EXCEPTION)
        fdExceptionSet = fdExceptionSetBackup;
}

int QvlUtilAddFDToSet(int fd, QvlSelectSetType sets)
{
    // FD_SET beyond the set's size would write past it.
    if (fd < 0 || fd >= FD_SETSIZE)
        return -1;
    if (sets & QVL_SELECT_READ)
        FD_SET(fd, &fdReadSet);
    if (sets & QVL_SELECT_WRITE)
        FD_SET(fd, &fdWriteSet);
    if (sets & QVL_SELECT_EXCEPTION)
        FD_SET(fd, &fdExceptionSet);
    if (num_fds >= QVL_MAX_FDS)
        return -1;
    fd_array[num_fds] = fd;
    // The width is recomputed from every registered descriptor, not only the newest one. With 3, 7
    // and then 5 registered, the highest is 7 and maxfd becomes 8, the count select() expects.
    int highest = fd;
    for (int i = 0; i < num_fds; ++i)
        if (fd_array[i] > highest)
            highest = fd_array[i];
    maxfd = highest + 1;
    return num_fds++;
}

int QvlUtilSelect(void)
{
    return select(maxfd, &fdReadSet, &fdWriteSet, &fdExceptionSet, nullptr);
}

static bool _QvlUtilIsReady(int fd)
{
    return FD_ISSET(fd, &fdReadSet) || FD_ISSET(fd, &fdWriteSet) || FD_ISSET(fd, &fdExceptionSet);
}

int QvlUtilGetFD(void)
{
    for (fdindex = 0; fdindex < num_fds; ++fdindex)
        if (_QvlUtilIsReady(fd_array[fdindex]))
            return fd_array[fdindex];
    return -1;
}

int QvlUtilGetNextFD(void)
{
    // The scan goes on after the entry last found.
    for (++fdindex; fdindex < num_fds; ++fdindex)
        if (_QvlUtilIsReady(fd_array[fdindex]))
            return fd_array[fdindex];
    return -1;
}
