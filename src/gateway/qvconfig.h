// Configuration of the gateway and the daemon: files of MERO_ keys at three levels. A lookup asks the book
// level, then the collection level, then the server level.
//
// File syntax: one "KEY = value" per line, each line read whole however long it is; the key is the first
// run of non-blank bytes and must be followed by a blank, so "KEY=value" is refused. "#" starts a comment
// to the end of the line; blank lines are skipped; the value is what follows the first "=" after the key,
// without surrounding blanks, and must not be empty. A blank is any byte up to 32 (bytes from 128 up are
// letters). A malformed line (one holding a NUL byte among them) logs "Configuration file read error:
// <file> line <n> ..." and raises -5; a file that is there but cannot be opened raises -4 with "Cannot
// open <file>: <reason>" in the exception's log line (a file that is not there is skipped).
// QvlCfgLastError() keeps either text for the caller.
#ifndef TAVORIN_GATEWAY_QVCONFIG_H
#define TAVORIN_GATEWAY_QVCONFIG_H

#define QVL_CFG_SERVER 1
#define QVL_CFG_COLLECTION 2
#define QVL_CFG_BOOK 3

// Port number of the server; it selects the port file "tavorin_<port>.cfg" and becomes MERO_PORT.
void QvlCfgSetPortNum(int port);
// Loads a level from "tavorin.cfg" and, for a non-zero port, "tavorin_<port>.cfg" in the directory. The
// server level's directory defaults to $MERO_CONFIGDIR, else "../data/config"; the other levels need one
// (null raises -3). A level loaded twice or an unknown level raises -6. Returns 1 when a file was read;
// 0 when neither is there (for the server level the last error then names "tavorin.cfg").
int QvlCfgInitialise(int level, const char* directory);
// The value of key (owned by the configuration), or null. Raises -3 before the server level is loaded.
char* QvlCfgLookup(const char* key);
// Puts a value into the server level when the key is not configured there; raises -3 before the server
// level is loaded.
void QvlCfgSetDefault(const char* key, const char* value);
// Whether the server level is loaded.
int QvlCfgIsSafeToLookStuffUp(void);
// The text of the last configuration error (the file and the line or the reason), or "" when there was none.
const char* QvlCfgLastError(void);
// Frees all levels and clears the port number.
void QvlCfgShutdown(void);
// The MERO_ keys that the daemon and the gateway read, null-terminated: every key the code looks up is in
// this one list (a test holds the code to it).
extern const char* const QvlCfgKnownKeys[];
// Whether key (any case) is one of QvlCfgKnownKeys.
int QvlCfgIsKnownKey(const char* key);
// Calls report with each key of the server level that begins with "MERO_" (any case) and that nothing
// reads: a misspelt key would otherwise be taken in silence. Nothing before the server level is loaded.
void QvlCfgForEachUnknownKey(void (*report)(const char* key, void* data), void* data);
// The same for the keys of one configuration file as it is on disk now, read without being loaded and
// without raising: a first word that holds "=" is no key and is passed over (the loader refuses its line
// when it reads the file). False when the file cannot be opened.
int QvlCfgForEachUnknownKeyInFile(const char* path, void (*report)(const char* key, void* data), void* data);

#endif
