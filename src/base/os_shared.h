// Folders that other users may write: a public folder several users share (mode 1777, or a group's folder of
// mode 2775), where whoever may write in a folder may also rename what stands there and put a link or a
// folder of their own in its place. What is made, opened, replaced or removed there is reached through
// descriptors, one folder at a time, never through a symbolic link; a mode is set only on what the call
// made, through its descriptor; and a user replaces or removes only their own files.
#ifndef TAVORIN_BASE_OS_SHARED_H
#define TAVORIN_BASE_OS_SHARED_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// A user for messages: the login name of the uid ("daemon"), or "uid 1234" for a uid without one. The
// password file is read first; only a dynamically linked program asks the other name services.
std::string OSuserName(uid_t uid);

// The folder `name` (one component) of the open folder parent, shown as `shown` in messages, opened without
// following a link. With make, a missing folder is made, and given `mode` only when this call made it and it
// is this process's (through its descriptor). notTheirs, when given, judges the folder's owner: the reason it
// is refused ("" when it is not); a folder this user may not open is judged by its owner too, so that the
// owner is what is said. *uid (optional) is its owner. The descriptor (read-only, close-on-exec), or -1 with
// errno (ENOENT: not there; ELOOP: a link; ENOTDIR: not a folder; EPERM: refused by notTheirs) and *why
// naming the folder and the reason ("PUBLIC/annots is a symbolic link").
int OSopenFolderStep(int parent, const char* name, const std::string& shown, bool make, mode_t mode,
                     const std::function<std::string(uid_t)>& notTheirs, uid_t* uid, std::string* why);

// The modes of what a user makes in a shared folder whose own mode is top: a folder whose files are every
// user's takes top's mode, sticky where others may write it (each user may then rename and remove only their
// own files there), searchable and writable by its maker; a file is its maker's to write, readable as far as
// top lets read.
mode_t OSsharedFolderMode(mode_t top);
mode_t OSsharedFileMode(mode_t top);

// The folder dir, TOP/NAME, where TOP is the shared folder itself (the keeper's, named in a configuration or
// on a command line: it may be a link) and NAME one folder of it, opened without following a link and, with
// make, made when missing with OSsharedFolderMode of TOP's mode. *topMode (optional) is TOP's mode. The
// descriptor, or -1 with errno (ENOENT: not there) and *why naming the folder and the reason.
int OSopenSharedFolder(const char* dir, bool make, mode_t* topMode, std::string* why);

// Opens the file `name` of a shared folder held open for reading: a regular file, never through a link,
// of the owner given, or of any owner with (uid_t)-1. -1 with errno (ENOENT: not there; ELOOP: a link;
// EINVAL: not a regular file; EPERM: another owner's) and *why (optional) the reason, "it is a symbolic
// link".
int OSopenSharedFile(int folder, const char* name, uid_t owner, std::string* why);

// Whether this user may replace or remove what stands at `name` in a shared folder held open: true when
// nothing does, or when it is this user's (a link is judged as itself, never by what it leads to); false
// with *why "it belongs to another user (daemon)", or the reason it cannot be looked at.
bool OSmayReplaceShared(int folder, const char* name, std::string* why);

// Removes the file `name` of a shared folder held open when it is this user's (OSmayReplaceShared); a folder
// is never removed. 0, or -1 with errno and *why the reason.
int OSremoveSharedFile(int folder, const char* name, std::string* why);

// A new folder that only this user may enter (mode 0700), made in the folder parent held open, named
// prefix and six random letters and digits (as mkdtemp names its folders), and opened without following a
// link: what is made and opened below it through the descriptor is out of every other user's reach,
// whatever they rename or put in its place in parent. The descriptor (read-only, close-on-exec) and *name
// its name, or -1 with errno.
int OSmakePrivateFolder(int parent, const char* prefix, std::string* name);
// Removes the folders OSmakePrivateFolder(parent, prefix) made for runs of this user that ended without
// removing them (killed, also once the folder was given its final mode, or held what it replaced): folders
// of such a name that are this user's. The caller holds off every run that could be at work in one (a
// lock). shownParent names parent; the reasons of the folders that could not be removed (OSremoveTreeAt)
// are returned, one each.
std::vector<std::string> OSremovePrivateFolders(int parent, const char* prefix, const std::string& shownParent);

// Removes `name` of the folder parent held open with everything below it, one folder at a time through
// descriptors: a symbolic link is removed itself, never followed, and a folder is entered only when the one
// opened is the one looked at (device and inode) and lies on the file system of `name` (a folder swapped
// for another meanwhile, or a mount, is left). shown names `name` in the reason. 0 (nothing there
// included), or -1 with errno and *why (optional) the first entry that could not be removed and the
// reason: for a folder whose entries this user may not remove, its owner and mode, and the chmod that
// gives the group its use.
int OSremoveTreeAt(int parent, const char* name, const std::string& shown, std::string* why);

// Why a file or folder of another user refuses this one ("it belongs to bin, mode 0600: chmod g+rw PATH
// gives the folder's group its use"), from its status; `what` is the chmod's argument ("g+rw").
std::string OSgroupUseHint(const struct stat& st, const std::string& path, const char* what);

#endif
