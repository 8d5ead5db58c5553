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

// ---- a file of the user's own that a link of theirs may keep elsewhere

// The names of a path between its slashes, in order, empty ones ("a//b", a leading or a trailing slash)
// included: "a/b" gives "a" and "b", "/a" gives "" and "a".
std::vector<std::string> OSpathNames(const std::string& path);

// Where `path` leads from the folder `from` (held open; fromShown names it in messages) when only this
// user's links are followed: where a link that another user made or can replace (one in a folder others may
// write, a collection a group shares) must not decide what is read and written. Each name is looked up in
// the folder held before it, opened without following a link; every symbolic link met, at the last name or
// on the way its target takes, is followed only when it belongs to this user (or to root, with
// OS_LINKS_OF_ROOT: root's links are the system's), each judged and read through a descriptor of that very
// link, as the kernel follows links in a sticky folder. With OS_LINKS_OWN_TARGET a file reached through a
// link must be this user's as well. The folder that holds the end of the way is returned held open
// (close-on-exec), with *name its name there, *found (optional) its status and *throughLink (optional)
// whether a link led there: whoever opens the file checks it again, as it may have been replaced since. A
// last name missing there (a link that leads nowhere) is returned with *found zeroed under
// OS_LINKS_MISSING_IS_NAMED, else refused. -1 with errno and *why: ELOOP for too many links, EPERM for a
// link or a file of another user ("PATH is a link of another user (daemon)"), EISDIR for a path that ends
// in a folder, or the errno of a name on the way that cannot be looked up.
enum { OS_LINKS_OF_ROOT = 1, OS_LINKS_OWN_TARGET = 2, OS_LINKS_MISSING_IS_NAMED = 4 };
int OSfollowOwnLinks(int from, const std::string& fromShown, const std::string& path, int flags, std::string* name,
                     struct stat* found, bool* throughLink, std::string* why);
// The same for a file of the user's own that a link of theirs may keep elsewhere (the per-user settings
// file): path's folder is opened as it is named (the user's own, as HOME is), and from there the links of
// the user and of root are followed, to a file of the user's; a name missing at the end is no refusal here
// (the caller finds it missing).
int OSopenOwnLinkTarget(const char* path, std::string* name, bool* throughLink, std::string* why);

// ---- files that another user made

// At most max bytes of a file open for reading, read to its end into *out: false with errno EFBIG when it
// holds more (what was read is then dropped), or with the read's errno. A file of another user is read
// through it, so that a file of gigabytes (a sparse one costs its maker nothing) costs no more than max.
bool OSreadAtMost(int fd, long max, std::string* out);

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
