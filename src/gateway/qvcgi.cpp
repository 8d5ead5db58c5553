// CGI scripts (see qvcgi.h).
#include "gateway/qvcgi.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/os.h"
#include "gateway/qvauth.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvfile.h"
#include "gateway/qvforms.h"
#include "gateway/qvhttp.h"
#include "gateway/qvlog.h"
#include "gateway/qvmime.h"
#include "gateway/qvstatus.h"
#include "gateway/qvutil.h"

// Process group of the running script (its process id), 0 when none runs.
static volatile sig_atomic_t _QvlCgiRunningGroup = 0;
// Nesting of internal redirects.
static int _QvlCgiRedirectDepth = 0;

void QvlCgiKillRunningScript(void) {
  pid_t group = (pid_t)_QvlCgiRunningGroup;
  if (group > 0) kill(-group, SIGKILL);
}

static const char* _QvlCgiCfg(const char* key) {
  if (!QvlCfgIsSafeToLookStuffUp()) return nullptr;
  const char* value = QvlCfgLookup(key);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

char* QvlCgiMakeEnvString(const char* name, const char* value) {
  if (name == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  if (value == nullptr) value = "";
  size_t nameLength = strlen(name), valueLength = strlen(value);
  if (nameLength + 1 + valueLength > QVL_CGI_MAX_ENV_STRING) return nullptr;
  char* text = (char*)OSmalloc((int)(nameLength + valueLength + 2));
  if (text == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  memcpy(text, name, nameLength);
  text[nameLength] = '=';
  memcpy(text + nameLength + 1, value, valueLength + 1);
  return text;
}

int QvlCgiPathIsInScriptDirectory(const char* path) {
  if (path == nullptr) return 0;
  const char* directory = _QvlCgiCfg("MERO_CGIBINDIR");
  if (directory == nullptr) return 0;
  return QvlFileResolveInside(directory, path, nullptr) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------------------
// Vectors.

struct _QvlCgiVector {
  char* entries[QVL_CGI_MAX_VECTOR];
  int count;
};

static void _QvlCgiVectorFree(_QvlCgiVector* vector) {
  for (int i = 0; i < vector->count; i++) OSfree(vector->entries[i]);
  vector->count = 0;
  vector->entries[0] = nullptr;
}

// Whether the environment already holds a variable of the name.
static bool _QvlCgiEnvHas(const _QvlCgiVector* env, const char* name) {
  size_t n = strlen(name);
  for (int i = 0; i < env->count; i++)
    if (strncmp(env->entries[i], name, n) == 0 && env->entries[i][n] == '=') return true;
  return false;
}

// Adds name=value unless the vector is full, the name is already set or the text would be too long.
static void _QvlCgiEnvAdd(_QvlCgiVector* env, const char* name, const char* value) {
  if (env->count >= QVL_CGI_MAX_VECTOR - 1 || _QvlCgiEnvHas(env, name)) return;
  char* text = QvlCgiMakeEnvString(name, value);
  if (text == nullptr) return;
  env->entries[env->count++] = text;
  env->entries[env->count] = nullptr;
}

static void _QvlCgiArgAdd(_QvlCgiVector* args, const char* text, size_t length) {
  if (args->count >= QVL_CGI_MAX_VECTOR - 1) return;
  args->entries[args->count++] = QvlStrDupN(text, length);
  args->entries[args->count] = nullptr;
}

// Whether name holds part anywhere, letters compared without regard to case.
static bool _QvlCgiContains(const char* name, const char* part) {
  size_t n = strlen(part);
  for (const char* p = name; *p != '\0'; p++)
    if (strncasecmp(p, part, n) == 0) return true;
  return false;
}

// The variables of CGI and of other servers, which scripts trust as coming from the server.
static const char* const _QvlCgiServerVariables[] = {
    "PATH_INFO", "PATH_TRANSLATED", "SERVER_SOFTWARE", "SERVER_NAME", "SERVER_PORT", "SERVER_PROTOCOL",
    "GATEWAY_INTERFACE", "REQUEST_METHOD", "SCRIPT_NAME", "QUERY_STRING", "REMOTE_HOST", "REMOTE_ADDR",
    "REMOTE_USER", "AUTH_TYPE", "REMOTE_IDENT", "CONTENT_TYPE", "CONTENT_LENGTH", "DOCUMENT_ROOT",
    "SCRIPT_FILENAME", "REQUEST_URI", "REDIRECT_STATUS", "HTTPS", "SERVER_ADDR", "SERVER_ADMIN", "REMOTE_PORT",
};

// Whether name is one of the blank- or comma-separated names of the keeper's list.
static bool _QvlCgiListed(const char* list, const char* name) {
  size_t n = strlen(name);
  for (const char* p = list; *p != '\0';) {
    p += strspn(p, " \t,");
    size_t word = strcspn(p, " \t,");
    if (word == n && strncmp(p, name, n) == 0) return true;
    p += word;
  }
  return false;
}

// Whether a pair of the forms environment reaches the script's environment under its name. The rule says
// what may arrive, not what may not: the variables that programs read (the loader's, the C library's, the
// shells', every tool's: LD_PRELOAD, BASH_ENV, FUNCNEST, BLOCK_SIZE, BZIP2, GZIP, DOCKER_HOST, ...) are
// written in capitals, digits and "_", so a name arrives when it
// - is made of ASCII letters, digits and "_" and does not begin with a digit,
// - and holds a lower-case letter ("harbour", "maxHits"), or is listed in MERO_CGIFORMNAMES,
// - and holds no "proxy" in any case (http_proxy and its kin are read in lower case), does not begin with
//   "npm_" in any case (npm and the tools built on it read npm_config_* in lower case), nor with "MERO_" or
//   "HTTP_", and is no CGI variable in any case.
// The whole query stays in QUERY_STRING for a script that reads its fields itself.
static bool _QvlCgiFormNameArrives(const char* name) {
  if (name == nullptr || name[0] == '\0' || (name[0] >= '0' && name[0] <= '9')) return false;
  bool lower = false;
  for (const char* p = name; *p != '\0'; p++) {
    char c = *p;
    if (c >= 'a' && c <= 'z')
      lower = true;
    else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  if (_QvlCgiContains(name, "PROXY") || strncasecmp(name, "NPM_", 4) == 0 || strncasecmp(name, "MERO_", 5) == 0 ||
      strncasecmp(name, "HTTP_", 5) == 0)
    return false;
  for (const char* variable : _QvlCgiServerVariables)
    if (strcasecmp(name, variable) == 0) return false;
  if (lower) return true;
  const char* listed = _QvlCgiCfg("MERO_CGIFORMNAMES");
  return listed != nullptr && _QvlCgiListed(listed, name);
}

static const char* _QvlCgiField(QvlDatabase* fields, const char* name) {
  return (const char*)QvlDbaseGet(fields, name);
}

static void _QvlCgiBuildEnvironment(_QvlCgiVector* env, const char* method, const char* scriptName,
                                    const char* pathInfo, const char* query, QvlDatabase* fields,
                                    QvlList* environment) {
  const char* root = _QvlCgiCfg("MERO_ROOTDIR");
  const char* host = _QvlCgiCfg("MERO_HOST");
  const char* port = _QvlCgiCfg("MERO_PORT");
  if (root == nullptr || host == nullptr || port == nullptr) {
    QvlLogError("CGI needs MERO_ROOTDIR, MERO_HOST and MERO_PORT");
    QVL_RAISE(QVL_EXC_POINTER);
  }

  _QvlCgiEnvAdd(env, "PATH", getenv("PATH"));
  _QvlCgiEnvAdd(env, "PATH_INFO", pathInfo);
  {
    size_t size = strlen(root) + strlen(pathInfo) + 2;
    char* translated = (char*)OSmalloc((int)size);
    if (translated == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
    snprintf(translated, size, "%s%s%s", root, pathInfo[0] == '/' ? "" : "/", pathInfo);
    _QvlCgiEnvAdd(env, "PATH_TRANSLATED", translated);
    OSfree(translated);
  }
  _QvlCgiEnvAdd(env, "SERVER_SOFTWARE", QVL_SERVER_PRODUCT);
  _QvlCgiEnvAdd(env, "SERVER_NAME", host);
  _QvlCgiEnvAdd(env, "SERVER_PORT", port);
  _QvlCgiEnvAdd(env, "SERVER_PROTOCOL", "HTTP/1.0");
  _QvlCgiEnvAdd(env, "GATEWAY_INTERFACE", "CGI/1.0");
  _QvlCgiEnvAdd(env, "REQUEST_METHOD", method);
  _QvlCgiEnvAdd(env, "SCRIPT_NAME", scriptName);
  if (query != nullptr && query[0] != '\0') _QvlCgiEnvAdd(env, "QUERY_STRING", query);

  const char* value;
  if ((value = _QvlCgiField(fields, "MERO_REMOTE_HOST")) != nullptr) _QvlCgiEnvAdd(env, "REMOTE_HOST", value);
  if ((value = _QvlCgiField(fields, "MERO_REMOTE_IP")) != nullptr) _QvlCgiEnvAdd(env, "REMOTE_ADDR", value);
  if ((value = _QvlCgiField(fields, QVL_AUTH_USER_FIELD)) != nullptr) {
    _QvlCgiEnvAdd(env, "REMOTE_USER", value);
    _QvlCgiEnvAdd(env, "AUTH_TYPE", "Basic");
  }
  if ((value = _QvlCgiField(fields, "MERO_REMOTE_USER")) != nullptr) _QvlCgiEnvAdd(env, "REMOTE_IDENT", value);
  const char* type = _QvlCgiField(fields, "Content-type");
  if (type != nullptr) {
    _QvlCgiEnvAdd(env, "CONTENT_TYPE", type);
    if ((value = _QvlCgiField(fields, "Content-length")) != nullptr) _QvlCgiEnvAdd(env, "CONTENT_LENGTH", value);
  }
  const char* accept = _QvlCgiField(fields, "Accept");
  if (accept != nullptr) {
    size_t n = strlen(accept);
    if (n >= 2 && strcmp(accept + n - 2, ", ") == 0) n -= 2;
    char* copy = QvlStrDupN(accept, n);
    _QvlCgiEnvAdd(env, "HTTP_ACCEPT", copy);
    OSfree(copy);
  } else {
    _QvlCgiEnvAdd(env, "HTTP_ACCEPT", "text/html, */*");
  }

  // The request's header fields, less the engine's own entries and the client's credentials.
  QvlDbaseIterator* iterator = QvlDbaseIterNew(fields);
  for (QvlDbasePair* pair = QvlDbaseIterNext(iterator); pair != nullptr; pair = QvlDbaseIterNext(iterator)) {
    if (pair->key == nullptr || strncmp(pair->key, "MERO_", 5) == 0) continue;
    // The credentials stay with the engine; the user they proved is REMOTE_USER, not a header.
    if (strcasecmp(pair->key, "Authorization") == 0 || strcasecmp(pair->key, QVL_AUTH_USER_FIELD) == 0)
      continue;
    char name[128];
    int n = snprintf(name, sizeof name, "HTTP_%s", pair->key);
    if (n < 0 || (size_t)n >= sizeof name) continue;
    bool usable = true;
    for (char* p = name; *p != '\0'; p++) {
      if (*p == '-') *p = '_';
      if (!isalnum((unsigned char)*p) && *p != '_') usable = false;
    }
    if (usable) _QvlCgiEnvAdd(env, name, (const char*)pair->value);
  }
  QvlDbaseIterDelete(iterator);

  for (QvlListElement* e = QvlListHead(environment); e != nullptr; e = QvlListNext(environment)) {
    QvlFormsDataPair* pair = (QvlFormsDataPair*)QvlListGetData(e);
    if (pair == nullptr || !_QvlCgiFormNameArrives(pair->name)) continue;
    _QvlCgiEnvAdd(env, pair->name, pair->value);
  }
}

// The script's name, then the words of an index search.
static void _QvlCgiBuildArguments(_QvlCgiVector* args, const char* scriptName, const char* query) {
  _QvlCgiArgAdd(args, scriptName, strlen(scriptName));
  if (query == nullptr || query[0] == '\0' || QvlFormsIsFormData(query)) return;
  // Split at "+" first, then each word decoded once: an encoded "+" (%2B) or blank (%20) is part of its
  // word.
  for (const char* p = query;;) {
    const char* plus = strchr(p, '+');
    size_t length = plus != nullptr ? (size_t)(plus - p) : strlen(p);
    char* word = QvlStrDupN(p, length);
    QvlDecodeFormValue(word);
    _QvlCgiArgAdd(args, word, strlen(word));
    OSfree(word);
    if (plus == nullptr) break;
    p = plus + 1;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Running.

struct _QvlCgiOutput {
  char* bytes;
  size_t length;
  size_t capacity;
};

static void _QvlCgiCloseIf(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Moves fd to a descriptor of at least 3, so that placing it on 0, 1 or 2 cannot overwrite another.
static int _QvlCgiLift(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

[[noreturn]] static void _QvlCgiChild(int input, int output, int status, const char* directory,
                                      const char* file, char* const* argv, char* const* envp) {
  setpgid(0, 0);
  // The engine ignores SIGPIPE (and the daemon SIGHUP, SIGINT and SIGQUIT); a script starts with every
  // signal at its default and none blocked.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig = 1; sig < NSIG; sig++) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) sigaction(sig, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  int in = _QvlCgiLift(input), out = _QvlCgiLift(output);
  int error = 0;
  if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) error = errno;
  // Nothing but the three standard descriptors crosses the exec.
  if (error == 0 && close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    long last = sysconf(_SC_OPEN_MAX);
    if (last < 0 || last > 65536) last = 65536;
    for (int fd = 3; fd < last; fd++) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (error == 0 && chdir(directory) != 0) error = errno;
  if (error == 0) {
    execve(file, argv, envp);
    error = errno;
  }
  ssize_t ignored = write(status, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// Appends what the script wrote; null, or why it cannot be kept.
static const char* _QvlCgiKeep(_QvlCgiOutput* output, const char* bytes, size_t count) {
  if (output->length + count > (size_t)QVL_CGI_MAX_OUTPUT) {
    static char limit[128];
    snprintf(limit, sizeof limit, "CGI script stopped: its output passed the limit of %ld bytes",
             (long)QVL_CGI_MAX_OUTPUT);
    return limit;
  }
  if (output->length + count + 1 > output->capacity) {
    size_t capacity = output->capacity ? output->capacity : 65536;
    while (capacity < output->length + count + 1) capacity *= 2;
    char* grown = output->bytes != nullptr ? (char*)OSrealloc(output->bytes, (int)capacity)
                                           : (char*)OSmalloc((int)capacity);
    if (grown == nullptr) return "No memory for the output of a CGI script";
    output->bytes = grown;
    output->capacity = capacity;
  }
  memcpy(output->bytes + output->length, bytes, count);
  output->length += count;
  output->bytes[output->length] = '\0';
  return nullptr;
}

// Ends a failed run: kills and reaps the script, frees what was made and raises -19. A script that ran
// and was stopped (stopped true) has the message as its exception's log line, since it was executed.
[[noreturn]] static void _QvlCgiFail(const char* message, pid_t pid, int* fds, int fdCount,
                                     _QvlCgiOutput* output, bool stopped = false) {
  for (int i = 0; i < fdCount; i++) _QvlCgiCloseIf(&fds[i]);
  if (pid > 0) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  _QvlCgiRunningGroup = 0;
  if (output != nullptr) OSfree(output->bytes);
  if (stopped) QVL_RAISE_FOR(QVL_EXC_BADSCRIPT, message);
  QvlLogError(message);
  QVL_RAISE(QVL_EXC_BADSCRIPT);
}

// Runs the script and collects everything it writes. The body goes in while the output comes out.
static void _QvlCgiRun(const char* directory, const char* file, char* const* argv, char* const* envp,
                       const char* body, size_t bodyLength, _QvlCgiOutput* output) {
  int input[2] = {-1, -1}, out[2] = {-1, -1}, status[2] = {-1, -1};
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) {
    int fds[6] = {input[0], input[1], out[0], out[1], status[0], status[1]};
    _QvlCgiFail("Failed to execute CGI script: no pipe", 0, fds, 6, nullptr);
  }
  // The request alarm waits until the script's process group is known, so that it cannot miss the script.
  sigset_t alarmOnly, previous;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarmOnly, &previous);
  pid_t pid = (pid_t)OSfork();
  if (pid < 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    int fds[6] = {input[0], input[1], out[0], out[1], status[0], status[1]};
    _QvlCgiFail("Failed to execute CGI script: no process", 0, fds, 6, nullptr);
  }
  if (pid == 0) _QvlCgiChild(input[0], out[1], status[1], directory, file, argv, envp);

  setpgid(pid, pid);
  _QvlCgiRunningGroup = (sig_atomic_t)pid;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  _QvlCgiCloseIf(&input[0]);
  _QvlCgiCloseIf(&out[1]);
  _QvlCgiCloseIf(&status[1]);

  // The status pipe closes at a successful exec; an errno arrives when the exec failed.
  int error = 0;
  size_t got = 0;
  while (got < sizeof error) {
    ssize_t n = read(status[0], (char*)&error + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  _QvlCgiCloseIf(&status[0]);
  if (got > 0) {
    char message[PATH_MAX + 128];
    snprintf(message, sizeof message, "Failed to execute CGI script %s: %s", file,
             got == sizeof error ? strerror(error) : "unknown error");
    int fds[2] = {input[1], out[0]};
    _QvlCgiFail(message, pid, fds, 2, nullptr);
  }

  // A script that leaves its input unread closes the pipe: the write then fails with EPIPE rather than
  // ending the engine.
  struct sigaction ignore, saved;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved);

  if (body == nullptr || bodyLength == 0) _QvlCgiCloseIf(&input[1]);
  if (input[1] >= 0) fcntl(input[1], F_SETFL, fcntl(input[1], F_GETFL) | O_NONBLOCK);
  size_t sent = 0;
  char chunk[65536];
  const char* refusal = nullptr;
  for (;;) {
    struct pollfd watch[2];
    int count = 0;
    watch[count++] = {out[0], POLLIN, 0};
    if (input[1] >= 0) watch[count++] = {input[1], POLLOUT, 0};
    int ready = poll(watch, (nfds_t)count, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && watch[1].revents != 0) {
      ssize_t n = write(input[1], body + sent, bodyLength - sent);
      if (n > 0) {
        sent += (size_t)n;
        if (sent == bodyLength) _QvlCgiCloseIf(&input[1]);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        _QvlCgiCloseIf(&input[1]);  // the script stopped reading
      }
    }
    if (watch[0].revents != 0) {
      ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // end of the output, or a read error that ends it there
      if ((refusal = _QvlCgiKeep(output, chunk, (size_t)n)) != nullptr) break;
    }
  }
  sigaction(SIGPIPE, &saved, nullptr);
  if (refusal != nullptr) {
    int fds[2] = {input[1], out[0]};
    _QvlCgiFail(refusal, pid, fds, 2, output, true);
  }
  _QvlCgiCloseIf(&input[1]);
  _QvlCgiCloseIf(&out[0]);
  // Reap what has ended, without waiting for a script that runs on after closing its output.
  for (;;) {
    pid_t ended = waitpid(-1, nullptr, WNOHANG);
    if (ended <= 0 || ended == pid) break;
  }
  _QvlCgiRunningGroup = 0;
}

// ---------------------------------------------------------------------------------------------------------
// Building the response.

// The status number at the start of a status text ("404 Not Found"), 200 without one.
static int _QvlCgiStatusNumber(const char* text) {
  while (*text == ' ') text++;
  if (!isdigit((unsigned char)text[0]) || !isdigit((unsigned char)text[1]) || !isdigit((unsigned char)text[2]))
    return 200;
  return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

// A URL fit for a header line: control bytes percent-encoded.
static char* _QvlCgiHeaderSafe(const char* url) {
  size_t n = strlen(url);
  char* safe = (char*)OSmalloc((int)(3 * n + 1));
  if (safe == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  char* w = safe;
  for (const unsigned char* p = (const unsigned char*)url; *p != '\0'; p++) {
    if (*p < 32 || *p == 127) {
      w += sprintf(w, "%%%02X", *p);
    } else {
      *w++ = (char)*p;
    }
  }
  *w = '\0';
  return safe;
}

static QvlString* _QvlCgiParsedResponse(const char* bytes, size_t length, QvlDatabase* fields) {
  QvlDatabase* header = QvlHttpFieldDatabaseNew();
  char* line = (char*)OSmalloc(QVL_CGI_MAX_HEADER_LINE + 1);
  if (line == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  size_t position = 0;
  while (position < length) {
    const char* start = bytes + position;
    const char* feed = (const char*)memchr(start, '\n', length - position);
    size_t lineLength = feed != nullptr ? (size_t)(feed - start) : length - position;
    position += lineLength + (feed != nullptr ? 1 : 0);
    if (lineLength <= 1) break;  // the empty line, with or without its CR
    size_t kept = lineLength < QVL_CGI_MAX_HEADER_LINE ? lineLength : QVL_CGI_MAX_HEADER_LINE;
    // Carriage returns go, wherever they stand: none may reach a header line of the response.
    size_t used = 0;
    for (size_t i = 0; i < kept; i++)
      if (start[i] != '\r') line[used++] = start[i];
    line[used] = '\0';
    QvlHttpParseRequestField(header, line);
  }
  OSfree(line);
  const char* bodyBytes = bytes + position;
  size_t bodyLength = length - position;

  QvlString* response;
  const char* location = (const char*)QvlDbaseGet(header, "Location");
  if (location != nullptr && location[0] == '/') {
    if (_QvlCgiRedirectDepth >= QVL_CGI_MAX_REDIRECTS) {
      QvlLogError("CGI script redirects nest too deeply");
      QVL_RAISE(QVL_EXC_BADSCRIPT);
    }
    QvlString* request = QvlStrNew("GET ");
    QvlStrAppendCStr(request, location);
    QvlStrAppendCStr(request, " HTTP/1.0\r\n\r\n");
    _QvlCgiRedirectDepth++;
    response = QvlHttpEvaluateRequest(QvlStrCString(request), fields, nullptr);
    _QvlCgiRedirectDepth--;
    QvlStrDelete(request);
  } else if (location != nullptr) {
    char* safe = _QvlCgiHeaderSafe(location);
    QvlLogSetAccessStatus(302);
    response = QvlStrNew("HTTP/1.0 302 Moved Temporarily \r\nURI: <");
    QvlStrAppendCStr(response, safe);
    QvlStrAppendCStr(response, ">\r\nLocation: ");
    QvlStrAppendCStr(response, safe);
    QvlStrAppendCStr(response, "\r\n\r\n\r\n");
    OSfree(safe);
  } else {
    const char* status = (const char*)QvlDbaseGet(header, "Status");
    const char* type = (const char*)QvlDbaseGet(header, "Content-type");
    QvlLogSetAccessStatus(status != nullptr ? _QvlCgiStatusNumber(status) : 200);
    response = QvlStrNew("HTTP/1.0");
    if (status != nullptr) {
      QvlStrAppendCStr(response, " ");
      QvlStrAppendCStr(response, status);
    } else {
      QvlStrAppendCStr(response, " 200 OK ");
    }
    QvlStrAppendCStr(response, "\r\n");
    QvlString* mime = QvlMimeGenerateBasicHeader(type != nullptr && type[0] != '\0' ? type : "text/html",
                                                 (long)bodyLength);
    QvlStrAppendStr(response, mime);
    QvlStrDelete(mime);
    QvlStrAppendCStr(response, "\r\n");
    if (bodyLength > 0) QvlStrAppendRawToCStr(response, bodyBytes, (uint32_t)bodyLength);
  }
  QvlHttpFieldDatabaseDelete(header);
  return response;
}

// ---------------------------------------------------------------------------------------------------------

QvlString* QvlCgiExecuteScript(const char* method, const char* path, const char* query, QvlDatabase* fields,
                               QvlList* environment, const char* body) {
  if (method == nullptr || path == nullptr || fields == nullptr || environment == nullptr)
    QVL_RAISE(QVL_EXC_POINTER);
  const char* prefix = _QvlCgiCfg("MERO_CGIMAGIC");
  const char* directory = _QvlCgiCfg("MERO_CGIBINDIR");
  if (prefix == nullptr || directory == nullptr) return QvlHttpGenerateMessage(404);

  // The script's name is the segment after the prefix; what follows it is PATH_INFO.
  char* copy = QvlStrDup(path);
  QvlFileNormalisePath(copy);
  size_t prefixLength = strlen(prefix);
  const char* rest = copy + prefixLength;
  bool under = strncmp(copy, prefix, prefixLength) == 0 &&
               (prefix[prefixLength - 1] == '/' || rest[0] == '/');
  if (under && rest[0] == '/') rest++;
  size_t nameLength = under ? strcspn(rest, "/") : 0;
  if (nameLength == 0 || nameLength > NAME_MAX || (nameLength == 1 && rest[0] == '.')) {
    OSfree(copy);
    return QvlHttpGenerateMessage(404);
  }
  char* name = QvlStrDupN(rest, nameLength);
  const char* pathInfo = rest + nameLength;
  char* scriptName = QvlStrDupN(copy, (size_t)(pathInfo - copy));
  bool unparsed = strncasecmp(name, "nph-", 4) == 0;

  // The file must be a regular file inside the CGI directory, symbolic links resolved.
  char* file = nullptr;
  char joined[8192];
  struct stat st;
  if (strlen(directory) + nameLength + 2 > sizeof joined ||
      !QvlFileResolveInside(directory, QvlFileNormalisePath(QvlFileSprint(joined, directory, name)), &file) ||
      stat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    free(file);
    OSfree(name);
    OSfree(scriptName);
    OSfree(copy);
    return QvlHttpGenerateMessage(404);
  }

  // The query as received loses its "?" and the protocol word after its last blank.
  char* arguments = nullptr;
  if (query != nullptr) {
    if (query[0] == '?') query++;
    arguments = QvlStrDup(query);
    size_t end = strlen(arguments);
    while (end > 0 && (unsigned char)arguments[end - 1] <= 32) end--;
    arguments[end] = '\0';
    char* blank = nullptr;
    for (char* p = arguments; *p != '\0'; p++)
      if ((unsigned char)*p <= 32) blank = p;
    if (blank != nullptr) {
      while (blank > arguments && (unsigned char)blank[-1] <= 32) blank--;
      *blank = '\0';
    }
  }

  // On the heap: two vectors of 1024 entries are too large for the stack of nested evaluations.
  _QvlCgiVector* myEnv = (_QvlCgiVector*)OSmalloc((int)sizeof(_QvlCgiVector));
  _QvlCgiVector* myArgs = (_QvlCgiVector*)OSmalloc((int)sizeof(_QvlCgiVector));
  if (myEnv == nullptr || myArgs == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  myEnv->count = 0;
  myEnv->entries[0] = nullptr;
  myArgs->count = 0;
  myArgs->entries[0] = nullptr;
  _QvlCgiBuildEnvironment(myEnv, method, scriptName, pathInfo, arguments, fields, environment);
  _QvlCgiBuildArguments(myArgs, name, arguments);

  size_t bodyLength = 0;
  const char* lengthField = _QvlCgiField(fields, "Content-length");
  if (body != nullptr && lengthField != nullptr) {
    while (*lengthField == ' ' || *lengthField == '\t') lengthField++;
    bodyLength = QvlStrToULong(lengthField, nullptr);
  }

  _QvlCgiOutput output = {nullptr, 0, 0};
  _QvlCgiRun(directory, file, myArgs->entries, myEnv->entries, body, bodyLength, &output);
  _QvlCgiVectorFree(myEnv);
  _QvlCgiVectorFree(myArgs);
  OSfree(myEnv);
  OSfree(myArgs);
  free(file);
  OSfree(arguments);
  OSfree(name);
  OSfree(scriptName);
  OSfree(copy);

  QvlString* response;
  if (unparsed) {
    // The script wrote the whole response; its status line tells the access log.
    response = QvlStrNew("");
    if (output.length > 0) QvlStrAppendRawToCStr(response, output.bytes, (uint32_t)output.length);
    const char* blank = output.length > 9 ? (const char*)memchr(output.bytes, ' ', 9) : nullptr;
    QvlLogSetAccessStatus(blank != nullptr ? _QvlCgiStatusNumber(blank + 1) : 200);
  } else {
    response = _QvlCgiParsedResponse(output.bytes != nullptr ? output.bytes : "", output.length, fields);
  }
  OSfree(output.bytes);
  if (response == nullptr) QVL_RAISE(QVL_EXC_ASSERT);
  return response;
}
