// Reader, hashing and line checks of the gateway's password file (see qvpwfile.h).
#include "gateway/qvpwfile.h"

#include <crypt.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Number of characters a line may hold before its line end.
const int kLineText = QVL_PWFILE_LINE_MAX - 1;

// Decimal number of a field; 0 when the field is empty or does not begin with a number.
long _QvlPwFileNumber(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (end == text) return 0;
  return value;
}

// Splits entry->line at colons into the seven fields, keeping empty fields in their places. Fields
// missing at the end of the line become empty texts; anything after the seventh colon stays in the
// last field.
void _QvlPwFileSplit(QvlPwEnt* entry) {
  static char empty[1] = {'\0'};
  char* fields[7];
  int count = 0;
  char* p = entry->line;
  fields[count++] = p;
  while (count < 7) {
    char* colon = strchr(p, ':');
    if (colon == nullptr) break;
    *colon = '\0';
    p = colon + 1;
    fields[count++] = p;
  }
  while (count < 7) fields[count++] = empty;
  entry->pw_name = fields[0];
  entry->pw_passwd = fields[1];
  entry->pw_uid = _QvlPwFileNumber(fields[2]);
  entry->pw_gid = _QvlPwFileNumber(fields[3]);
  entry->pw_gecos = fields[4];
  entry->pw_dir = fields[5];
  entry->pw_shell = fields[6];
}

// Compares two texts in time that depends on their lengths only, not on where they differ.
int _QvlPwFileSameText(const char* a, const char* b) {
  size_t la = strlen(a);
  size_t lb = strlen(b);
  if (la != lb) return 0;
  unsigned char diff = 0;
  for (size_t i = 0; i < la; i++) diff |= (unsigned char)(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

int QvlPwFileReadEntry(FILE* stream, QvlPwEnt* entry) {
  if (stream == nullptr || entry == nullptr) return -1;
  for (;;) {
    int length = 0;
    int c;
    int tooLong = 0;
    while ((c = getc(stream)) != EOF && c != '\n') {
      if (length < kLineText) {
        entry->line[length++] = (char)c;
      } else {
        tooLong = 1;  // keep consuming up to the line end; the line is dropped whole
      }
    }
    if (ferror(stream)) return -1;
    if (tooLong) {
      if (c == EOF) return 0;
      continue;
    }
    if (c == EOF && length == 0) return 0;
    if (length > 0 && entry->line[length - 1] == '\r') length--;
    entry->line[length] = '\0';
    if (length == 0) return 0;  // an empty line ends the list of entries
    _QvlPwFileSplit(entry);
    return 1;
  }
}

int QvlPwFileCheckPassword(const QvlPwEnt* entry, const char* password) {
  if (entry == nullptr || password == nullptr || entry->pw_passwd == nullptr) return 0;
  const char* stored = entry->pw_passwd;
  // Only hashes in the "$method$..." form are accepted: an empty field, a clear-text password or an
  // old-style two-letter-salt hash never authenticates.
  if (stored[0] != '$' || stored[1] == '\0') return 0;
  if (strlen(password) > QVL_PWFILE_PASSWORD_MAX) return 0;
  void* data = nullptr;
  int dataSize = 0;
  const char* result = crypt_ra(password, stored, &data, &dataSize);
  int ok = 0;
  // libcrypt signals failure with a null or with a text beginning with "*".
  if (result != nullptr && result[0] != '*') ok = _QvlPwFileSameText(result, stored);
  if (data != nullptr) {
    memset(data, 0, (size_t)dataSize);
    free(data);
  }
  return ok;
}

int QvlPwFileHashPassword(const char* password, char* out, size_t size) {
  if (password == nullptr || out == nullptr || size == 0) return -1;
  size_t length = strlen(password);
  if (length == 0 || length > QVL_PWFILE_PASSWORD_MAX) return -1;
  // A null random-bytes argument makes libcrypt draw the salt from the system's random source.
  char* setting = crypt_gensalt_ra("$y$", 0, nullptr, 0);
  if (setting == nullptr) setting = crypt_gensalt_ra("$6$", 0, nullptr, 0);
  if (setting == nullptr) return -1;
  void* data = nullptr;
  int dataSize = 0;
  const char* result = crypt_ra(password, setting, &data, &dataSize);
  int status = -1;
  if (result != nullptr && result[0] == '$' && strlen(result) < size &&
      QvlPwFileFieldIsValid(result)) {
    strcpy(out, result);
    status = 0;
  }
  free(setting);
  if (data != nullptr) {
    memset(data, 0, (size_t)dataSize);
    free(data);
  }
  return status;
}

int QvlPwFileFieldIsValid(const char* text) {
  if (text == nullptr) return 0;
  return strpbrk(text, ":\r\n") == nullptr;
}

int QvlPwFileFormatLine(char* out, size_t size, const char* user, const char* hash, const char* realName) {
  if (out == nullptr || size == 0) return -1;
  if (!QvlPwFileFieldIsValid(user) || !QvlPwFileFieldIsValid(hash) || !QvlPwFileFieldIsValid(realName))
    return -1;
  int length = snprintf(out, size, "%s:%s:::%s::\n", user, hash, realName);
  if (length < 0 || (size_t)length >= size || length > QVL_PWFILE_LINE_MAX) {
    out[0] = '\0';
    return -1;
  }
  return length;
}
