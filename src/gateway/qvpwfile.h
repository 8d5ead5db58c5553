// The gateway's password file: one reader shared by the password tool `qvpasswd` and the gateway's
// Basic authentication, the hashing of passwords, and the checks on what may be written into a line.
//
// A line holds seven colon-separated fields, written as "%s:%s:::%s::\n": user id, password hash, user
// number, group number, real name or comment, home directory, shell. The password field holds a salted
// crypt(3) hash, never the password itself. Fields are split keeping empty ones, so an empty field never
// moves a later field into its place.
//
// Plain C++ over stdio and libcrypt: this module uses nothing else of the gateway, so that the password
// tool can link it alone.
#ifndef TAVORIN_GATEWAY_QVPWFILE_H
#define TAVORIN_GATEWAY_QVPWFILE_H

#include <stddef.h>
#include <stdio.h>

// Longest line of the file in bytes, its line end included. Longer lines are never split into several
// entries: the reader skips them whole and the password tool refuses to write them.
#define QVL_PWFILE_LINE_MAX 255

// Longest password the tool hashes and the gateway checks, in bytes.
#define QVL_PWFILE_PASSWORD_MAX 255

// Room for a hash made by QvlPwFileHashPassword, terminator included.
#define QVL_PWFILE_HASH_SIZE 384

// One entry of the file. The text fields point into line; a field missing from the line is an empty
// text, a missing or non-numeric number is 0.
struct QvlPwEnt {
  char* pw_name;
  char* pw_passwd;
  long pw_uid;
  long pw_gid;
  char* pw_gecos;
  char* pw_dir;
  char* pw_shell;
  char line[QVL_PWFILE_LINE_MAX + 1];
};

// Reads the next entry of stream into entry.
// Returns 1 for an entry, 0 at the end of the entries (end of file, or an empty line, which ends the
// list), -1 when reading fails. A line longer than QVL_PWFILE_LINE_MAX is skipped whole.
int QvlPwFileReadEntry(FILE* stream, QvlPwEnt* entry);

// 1 when password is the one whose hash entry holds, else 0. An entry whose password field is empty or
// is not a crypt(3) hash ("$" followed by the method) never matches.
int QvlPwFileCheckPassword(const QvlPwEnt* entry, const char* password);

// Hashes password with a fresh random salt (yescrypt, or SHA-512 where yescrypt is not available) into
// out, which has size bytes (QVL_PWFILE_HASH_SIZE is enough). Returns 0, or -1 when the password is
// empty or too long, the hash does not fit, or hashing fails.
int QvlPwFileHashPassword(const char* password, char* out, size_t size);

// 1 when text may stand in a field of the file: no ":", CR or LF.
int QvlPwFileFieldIsValid(const char* text);

// Writes the line "%s:%s:::%s::\n" for user, hash and real name into out (size bytes, terminator
// included). Returns the line's length, or -1 when a field is not valid or the line would be longer than
// QVL_PWFILE_LINE_MAX.
int QvlPwFileFormatLine(char* out, size_t size, const char* user, const char* hash, const char* realName);

#endif
