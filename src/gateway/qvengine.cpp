// The request engine: one HTTP/1.0 request per process.
#include "gateway/qvengine.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/os.h"
#include "gateway/qvcgi.h"
#include "gateway/qvconfig.h"
#include "gateway/qvdate.h"
#include "gateway/qvexcept.h"
#include "gateway/qvfile.h"
#include "gateway/qvforms.h"
#include "gateway/qvhtml.h"
#include "gateway/qvhttp.h"
#include "gateway/qvlog.h"
#include "gateway/qvmime.h"
#include "gateway/qvstatus.h"
#include "gateway/qvutil.h"
#include "gateway/books/qvxol.h"

namespace {

bool g_cgiMode = false;
FILE *g_input = nullptr;
int g_connection = 0;
bool g_exceptionPageMade = false;

// Where the signal handlers write. The pages they send are made before the handlers can fire, because a
// handler may interrupt malloc or stdio and must call neither.
volatile sig_atomic_t g_outputFd = 1;
// Set from the head bound's start until the first byte of the request line arrives. A connection that has
// sent nothing by the bound is closed without an answer: a browser opens connections ahead of its requests
// and may keep one unused for longer than the bound; a timeout page written to it would be read as the
// answer to the next request the browser sends on it.
volatile sig_atomic_t g_headAwaited = 0;

struct PreparedPage {
    char *bytes;
    size_t length;
};
PreparedPage g_signalPages[3];  // -14 timeout, -15 bus error, -16 fault

int _QvlSignalSlot(int code)
{
    switch (code) {
    case QVL_EXC_TIMER: return 0;
    case QVL_EXC_BUS: return 1;
    default: return 2;
    }
}

// Reads a message file whole; null when it cannot be opened, with *error the reason, or 0 when nothing
// stands at the path (QvlFileOpenFailure). The file is read through a static block (the engine has
// one thread and no signal handler reads files), so that it takes no stack pages: every page of stack an
// engine touches is a fresh page to fault in, once per request.
QvlString *_QvlReadMessageFile(const char *path, int *error)
{
    // Only a regular file: a FIFO or a device in its place gives no page.
    int fd = OSopenRegular(path);
    if (fd < 0) {
        *error = QvlFileOpenFailure(path, errno);
        return nullptr;
    }
    static char buffer[8192];
    QvlString *text = QvlStrNew("");
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        QvlStrAppendRawToCStr(text, buffer, (unsigned)n);
    }
    close(fd);
    return text;
}

// Builds the 500 response for a code. With tryFiles the locale's message file is tried first; with
// logMissing a warning names the file that could not be found. With fileOnly, null when no message file
// gives the page (the built-in page is not built).
QvlString *_QvlBuildExceptionResponse(int code, bool tryFiles, bool logMissing, bool fileOnly = false)
{
    const char *title = QvlExceptionPageTitle(code);
    if (!title)
        title = "Unknown";
    bool safe = QvlCfgIsSafeToLookStuffUp();
    const char *locale = safe ? QvlCfgLookup("MERO_LOCALE") : nullptr;
    if (!locale || !*locale)
        locale = getenv("LANG");
    // The locale names a folder: a value that could leave the root is taken as "C".
    if (!locale || !QvlHtmlIsPlainLocale(locale))
        locale = "C";

    QvlString *page = nullptr;
    const char *root = safe ? QvlCfgLookup("MERO_ROOTDIR") : nullptr;
    const char *file = QvlExceptionMessageFile(code);
    if (tryFiles && safe && root && file) {
        // The locale's folder, then its language part (without the code set), then "C".
        char names[QVL_HTML_LOCALE_CHAIN_SIZE];
        const char *chain[4];
        int count = QvlHtmlLocaleChain(locale, names, chain);
        char path[4096];
        QvlString *text = nullptr;
        bool unreadable = false;
        for (int i = 0; i < count && !text; ++i) {
            snprintf(path, sizeof path, "/%s/%s/%s", root, chain[i], file);
            int error = 0;
            text = _QvlReadMessageFile(path, &error);
            // A message file that is there but cannot be read is named with the reason, every time; the
            // next locale's is tried, as for one that is not there.
            if (!text && error != 0) {
                QvlFileLogUnreadable(path, error);
                unreadable = true;
            }
        }
        if (text) {
            QvlString *admin = QvlHtmlAdministratorAddress();
            QvlList *env = QvlListNew();
            QvlFormsEnvAdd(env, "MERO_ADMINISTRATOR", QvlStrCString(admin));
            QvlStrDelete(admin);
            page = QvlHtmlSubstituteVariables(QvlStrCString(text), env);
            QvlListDelete(env, QvlFormsDataPairDelete);
            QvlStrDelete(text);
        } else if (logMissing && !unreadable) {
            QvlString *message = QvlStrNew("Message file ");
            QvlStrAppendCStr(message, path);
            QvlStrAppendCStr(message, " not found");
            QvlLogWarning(QvlStrCString(message));
            QvlStrDelete(message);
        }
    }
    if (!page && fileOnly)
        return nullptr;
    if (!page)
        page = QvlExceptionBuiltinPage(title);

    char line[256];
    QvlString *response = QvlStrNew("");
    QvlStrAppendCStr(response, "HTTP/1.0");
    snprintf(line, sizeof line, " %d %s ", 500, "Server Error");
    QvlStrAppendCStr(response, line);
    QvlStrAppendCStr(response, "\r\n");
    QvlStrAppendCStr(response, "Date: ");
    QvlStrAppendCStr(response, QvlTimeGmtRFC822(time(nullptr)));
    QvlStrAppendCStr(response, "\r\n");
    QvlStrAppendCStr(response, "Server: Tavorin/1.0\r\n");
    QvlStrAppendCStr(response, "MIME-Version: 1.0\r\n");
    QvlStrAppendCStr(response, "Content-type: text/html\r\n");
    snprintf(line, sizeof line, "Content-length: %u\r\n", (unsigned)QvlStrLength(page));
    QvlStrAppendCStr(response, line);
    QvlStrAppendCStr(response, "\r\n");
    QvlStrAppendRawToCStr(response, QvlStrCString(page), QvlStrLength(page));
    QvlStrDelete(page);
    return response;
}

// Makes the pages that the signal handlers will send, replacing earlier ones. Once a page is prepared,
// a later call replaces it only by one from a message file: the built-in page would come out the same.
void _QvlPrepareSignalPages(void)
{
    const int codes[3] = {QVL_EXC_TIMER, QVL_EXC_BUS, QVL_EXC_SEGV};
    for (int i = 0; i < 3; ++i) {
        bool tryFiles = !g_exceptionPageMade;
        bool fileOnly = g_signalPages[i].bytes != nullptr;
        if (fileOnly && !tryFiles)
            continue;
        QvlString *response = _QvlBuildExceptionResponse(codes[i], tryFiles, false, fileOnly);
        if (!response)
            continue;
        size_t length = QvlStrLength(response);
        char *bytes = (char *)malloc(length ? length : 1);
        if (bytes) {
            memcpy(bytes, QvlStrCString(response), length);
            char *old = g_signalPages[i].bytes;
            g_signalPages[i].length = 0;
            g_signalPages[i].bytes = bytes;
            g_signalPages[i].length = length;
            free(old);
        }
        QvlStrDelete(response);
    }
}

void _QvlSendSignalPage(int code)
{
    int saved = errno;
    const PreparedPage &page = g_signalPages[_QvlSignalSlot(code)];
    if (page.bytes)
        QvlWriteAll(g_outputFd, page.bytes, page.length);
    errno = saved;
    _exit(0);
}

void QvlAlarmSignalHandler(int)
{
    if (g_headAwaited)
        _exit(0);
    // A CGI script still running at the timeout goes with the request, its children included.
    QvlCgiKillRunningScript();
    _QvlSendSignalPage(QVL_EXC_TIMER);
}
void QvlBusSignalHandler(int) { _QvlSendSignalPage(QVL_EXC_BUS); }
void QvlFaultSignalHandler(int) { _QvlSendSignalPage(QVL_EXC_SEGV); }

// The request alarm: 300 seconds. TAVORIN_TEST_ALARM_SECONDS shortens it for the engine's own tests.
unsigned _QvlAlarmSeconds(void)
{
    const char *test = getenv("TAVORIN_TEST_ALARM_SECONDS");
    if (test && *test) {
        char *end = nullptr;
        long n = strtol(test, &end, 10);
        if (*end == '\0' && n > 0 && n <= 300)
            return (unsigned)n;
    }
    return 300;
}

// The bound on receiving the request head (request line and header fields): 30 seconds, much shorter
// than the whole request's, so that connections that send nothing, or trickle, free their engines soon.
// TAVORIN_TEST_HEAD_SECONDS shortens it for the tests.
unsigned _QvlHeadSeconds(void)
{
    const char *test = getenv("TAVORIN_TEST_HEAD_SECONDS");
    if (test && *test) {
        char *end = nullptr;
        long n = strtol(test, &end, 10);
        if (*end == '\0' && n > 0 && n <= 30)
            return (unsigned)n;
    }
    return 30;
}

// When the request alarm was armed, on the monotonic clock.
struct timespec g_alarmArmed;

// Seconds left of the whole request's time (at least 1).
unsigned _QvlRequestSecondsLeft(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long spent = (long)(now.tv_sec - g_alarmArmed.tv_sec);
    long left = (long)_QvlAlarmSeconds() - spent;
    return left > 0 ? (unsigned)left : 1;
}

// While the head is read the alarm fires at the head bound (or the request's end, if that comes first);
// afterwards at the request's end again.
void _QvlArmHeadBound(void)
{
    g_headAwaited = 1;
    unsigned left = _QvlRequestSecondsLeft();
    unsigned head = _QvlHeadSeconds();
    alarm(head < left ? head : left);
}

void _QvlEndHeadBound(void)
{
    g_headAwaited = 0;
    alarm(_QvlRequestSecondsLeft());
}


void _QvlLowerInPlace(char *text)
{
    for (; *text; ++text)
        *text = (char)tolower((unsigned char)*text);
}

// The client's address as the web server passes it in CGI mode (REMOTE_ADDR): an IPv4 or IPv6 address, or
// null when the variable is unset or holds anything else.
const char *_QvlCgiRemoteAddress(void)
{
    const char *addr = getenv("REMOTE_ADDR");
    unsigned char bytes[sizeof(struct in6_addr)];
    if (addr && (inet_pton(AF_INET, addr, bytes) == 1 || inet_pton(AF_INET6, addr, bytes) == 1))
        return addr;
    return nullptr;
}

// The client's host name, where the web server looked one up (REMOTE_HOST): ASCII letters, digits, "-"
// and "." (or an address, which some servers pass in its place), at most 253 characters; null when unset
// or anything else.
const char *_QvlCgiRemoteHost(void)
{
    const char *host = getenv("REMOTE_HOST");
    if (!host || !*host || strlen(host) > 253)
        return nullptr;
    unsigned char bytes[sizeof(struct in6_addr)];
    if (inet_pton(AF_INET6, host, bytes) == 1)
        return host;
    for (const char *p = host; *p; ++p) {
        char c = *p;
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return nullptr;
    }
    return host;
}

// Reads the request line of a connection: bytes up to the newline, control characters dropped. Sets
// *tooLong when the line does not fit QVL_MAX_REQUEST_LINE bytes.
char *_QvlReadRequestLine(FILE *in, bool *tooLong)
{
    // The buffer grows with the line up to the bound: most lines are short, and a buffer of the whole
    // bound would spread the heap over pages that each request then has to fault in.
    size_t capacity = 256;
    char *line = (char *)OSmalloc((int)capacity);
    if (!line)
        QVL_RAISE(QVL_EXC_MALLOC);
    size_t have = 0;
    *tooLong = false;
    int c;
    while ((c = getc(in)) != EOF) {
        g_headAwaited = 0;
        if (c == '\n')
            break;
        if ((unsigned char)c < 32)
            continue;
        if (have == QVL_MAX_REQUEST_LINE) {
            *tooLong = true;
            break;
        }
        if (have + 1 == capacity) {
            size_t grown = capacity * 2 > QVL_MAX_REQUEST_LINE + 1 ? QVL_MAX_REQUEST_LINE + 1 : capacity * 2;
            char *larger = (char *)OSrealloc(line, (int)grown);
            if (!larger)
                QVL_RAISE(QVL_EXC_MALLOC);
            line = larger;
            capacity = grown;
        }
        line[have++] = (char)c;
    }
    line[have] = '\0';
    return line;
}

// Reads the header lines into the field table. Returns 0, or the status (400) with which an over-long
// header must be answered. The cap on the whole header counts the bytes read, NUL bytes included.
int _QvlReadHeaderFields(FILE *in, QvlDatabase *fields, bool total)
{
    // Grows with the longest line, up to QVL_HEADER_BUFFER, as the request line's buffer does.
    size_t capacity = 512;
    char *buffer = (char *)OSmalloc((int)capacity);
    if (!buffer)
        QVL_RAISE(QVL_EXC_MALLOC);
    long totalBytes = 0;
    int status = 0;
    for (;;) {
        size_t n = 0;
        int c = 0;
        while (n < QVL_HEADER_BUFFER - 1 && (c = getc_unlocked(in)) != EOF) {
            if (n + 1 == capacity) {
                size_t grown = capacity * 2 > QVL_HEADER_BUFFER ? QVL_HEADER_BUFFER : capacity * 2;
                char *larger = (char *)OSrealloc(buffer, (int)grown);
                if (!larger)
                    QVL_RAISE(QVL_EXC_MALLOC);
                buffer = larger;
                capacity = grown;
            }
            buffer[n++] = (char)c;
            if (c == '\n')
                break;
        }
        buffer[n] = '\0';
        if (n == 0)
            break;
        if (n == QVL_HEADER_BUFFER - 1 && buffer[n - 1] != '\n') {
            status = 400;
            break;
        }
        totalBytes += (long)n;
        if (totalBytes > 64L * QVL_HEADER_BUFFER) {
            status = 400;
            break;
        }
        // The log masks credentials and escapes control bytes.
        if (total)
            QvlLogInfo(buffer);
        QvlHttpParseRequestField(fields, buffer);
        if (strcmp(buffer, "\r\n") == 0 || n <= 1)
            break;
    }
    OSfree(buffer);
    return status;
}

// Parses a Content-length value: -1 when it is not a non-negative decimal number.
long _QvlParseContentLength(const char *value)
{
    while (*value == ' ' || *value == '\t')
        ++value;
    if (!isdigit((unsigned char)*value))
        return -1;
    long n = 0;
    for (; isdigit((unsigned char)*value); ++value) {
        if (n > (LONG_MAX - 9) / 10)
            return -1;
        n = n * 10 + (*value - '0');
    }
    while (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n')
        ++value;
    return *value ? -1 : n;
}

// The largest body accepted: MERO_MAXBODYBYTES, at most QVL_MAX_BODY_LIMIT, whatever is configured.
long _QvlMaxBody(void)
{
    const char *cap = QvlCfgLookup("MERO_MAXBODYBYTES");
    if (cap && *cap) {
        long n = _QvlParseContentLength(cap);
        if (n >= 0)
            return n < QVL_MAX_BODY_LIMIT ? n : QVL_MAX_BODY_LIMIT;
    }
    return QVL_DEFAULT_MAX_BODY;
}

// Reads the body of exactly `length` bytes; raises -8 when fewer arrive.
char *_QvlReadBody(long length)
{
    // The buffer size is checked before it is narrowed to the allocator's int.
    if (length < 0 || length > QVL_MAX_BODY_LIMIT || length >= INT_MAX)
        QVL_RAISE(QVL_EXC_MALLOC);
    char *body = (char *)OSmalloc((int)(length ? length : 1));
    if (!body)
        QVL_RAISE(QVL_EXC_MALLOC);
    long have = 0;
    while (have < length) {
        if (g_cgiMode) {
            ssize_t n = read(0, body + have, (size_t)(length - have));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            have += n;
        } else {
            size_t n = fread(body + have, 1, (size_t)(length - have), g_input);
            if (n == 0)
                break;
            have += (long)n;
        }
    }
    if (have != length)
        QVL_RAISE(QVL_EXC_FREAD);
    return body;
}

// Ends the response on a connection. Closing a socket that still holds unread request bytes (a body that
// was refused, or bytes past Content-length) makes the system reset the connection, and the client may
// then lose the response. So the sending side is shut first, which tells the client the response is
// complete, and what the client still sends is read and dropped for a short, bounded time.
void _QvlFinishConnection(int fd)
{
    if (shutdown(fd, SHUT_WR) != 0)
        return;
    // Static, not on the stack: it is written only when the client still sends something.
    static char sink[8192];
    long drained = 0;
    time_t deadline = time(nullptr) + 2;
    while (drained < 4L * 1024 * 1024 && time(nullptr) < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, 200);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        ssize_t n = read(fd, sink, sizeof sink);
        if (n <= 0)
            break;
        drained += n;
    }
}

// Sends `length` bytes of a file after the response's header: with sendfile where the output allows it,
// else through one block of memory. False when the file ends early or the output fails.
bool _QvlSendFileBody(int out, int file, long long length)
{
    long long left = length;
    bool copy = false;
    while (left > 0 && !copy) {
        size_t chunk = left > (1LL << 30) ? (size_t)1 << 30 : (size_t)left;
        ssize_t n = sendfile(out, file, nullptr, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EINVAL || errno == ENOSYS) && left == length) {
            copy = true;  // this output takes no sendfile: copy through a block instead
            break;
        }
        if (n <= 0)
            return false;
        left -= n;
    }
    if (!copy)
        return true;
    static char block[64 * 1024];
    while (left > 0) {
        ssize_t n = read(file, block, left > (long long)sizeof block ? sizeof block : (size_t)left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (!QvlWriteAll(out, block, (size_t)n))
            return false;
        left -= n;
    }
    return true;
}

// The MIME map sits beside the configuration that was read: the given directory, else $MERO_CONFIGDIR as
// the configuration loader takes it (in every mode, an "nph-" CGI program's included), else the map's own
// default. A function of its own, never inlined, and so are the other start-up steps with large buffers:
// the engine's main frame stays small, and so does the stack every later call runs on (each page of it is
// a page fault in every request).
__attribute__((noinline)) void _QvlLoadMimeMap(const char *configDir)
{
    const char *mimeDir = configDir;
    if (!mimeDir) {
        const char *fromEnv = getenv("MERO_CONFIGDIR");
        if (fromEnv && *fromEnv)
            mimeDir = fromEnv;
    }
    if (mimeDir) {
        char mimePath[4096];
        if (strlen(mimeDir) + sizeof "/mime.types" > sizeof mimePath)
            QVL_RAISE(QVL_EXC_CFG_READ);
        QvlMimeInitialise(QvlFileSprint(mimePath, mimeDir, "mime.types"));
    } else {
        QvlMimeInitialise(nullptr);
    }
}

// Some web servers put the port into SERVER_NAME ("127.0.0.1:18710", "[::1]:8080"); the port is added to
// addresses from SERVER_PORT, so a ":port" ending goes. A colon inside "[...]" belongs to an IPv6 address,
// and a name of several colons without brackets is a bare IPv6 address: both stay as they are.
void _QvlDropPortOfServerName(char *name)
{
    char *colon = strrchr(name, ':');
    if (!colon || !colon[1] || strspn(colon + 1, "0123456789") != strlen(colon + 1))
        return;
    if (name[0] == '[' ? colon > name && colon[-1] == ']' : strchr(name, ':') == colon)
        *colon = '\0';
}

// Without MERO_HOST the pages and the realm name the address the connection came in on (in CGI mode,
// SERVER_NAME), so that links and 401 answers work on an unconfigured server. A request that came on no
// network connection (standard input from a pipe or a file) was sent on this machine: it is "localhost".
__attribute__((noinline)) void _QvlDefaultHost(void)
{
    const char *host = QvlCfgLookup("MERO_HOST");
    if (host && *host)
        return;
    char name[NI_MAXHOST + 2] = "";
    if (g_cgiMode) {
        const char *server = getenv("SERVER_NAME");
        if (server && *server) {
            snprintf(name, sizeof name, "%s", server);
            _QvlDropPortOfServerName(name);
        }
    } else {
        struct sockaddr_storage local;
        socklen_t length = sizeof local;
        char numeric[NI_MAXHOST];
        if (getsockname(g_connection, (struct sockaddr *)&local, &length) == 0 &&
            (local.ss_family == AF_INET || local.ss_family == AF_INET6) &&
            getnameinfo((struct sockaddr *)&local, length, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) == 0)
            snprintf(name, sizeof name, local.ss_family == AF_INET6 ? "[%s]" : "%s", numeric);
        else
            snprintf(name, sizeof name, "%s", "localhost");
    }
    if (*name)
        QvlCfgSetDefault("MERO_HOST", name);
}

} // namespace

bool QvlWriteAll(int fd, const char *bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        count -= (size_t)n;
    }
    return true;
}

bool QvlIsCGIInvocation(const char *programName)
{
    if (!programName)
        return false;
    // Web servers start a CGI program by its full path (/srv/www/cgi-bin/nph-tavorin): the prefix is
    // looked for in the program's own name, after the last "/".
    const char *base = strrchr(programName, '/');
    base = base ? base + 1 : programName;
    bool prefixed = strncasecmp(base, "nph-", 4) == 0;
    const char *script = getenv("SCRIPT_NAME");
    if (!prefixed) {
        if (script)
            putenv((char *)"SCRIPT_NAME=");
        return false;
    }
    return script && *script;
}

char *QvlGetRequestFromEnv(void)
{
    const char *method = getenv("REQUEST_METHOD");
    const char *path = getenv("PATH_INFO");
    const char *query = getenv("QUERY_STRING");
    const char *protocol = getenv("SERVER_PROTOCOL");
    if (!method)
        method = "";
    if (!query)
        query = "";
    if (!protocol)
        protocol = "";
    if (!path || !*path) {
        path = QvlCfgIsSafeToLookStuffUp() ? QvlCfgLookup("MERO_COLLECTMAGIC") : nullptr;
        if (!path)
            path = "";
    }
    // The server passes PATH_INFO decoded, and the request line holds the path as a client sends it: "%",
    // "?", blanks, control and non-ASCII bytes are encoded again, so that the engine's one decoding gives
    // back the server's path (a book folder "why?" is not cut at its "?", nor "re%20read" decoded twice).
    size_t encodedLength = 0;
    for (const char *p = path; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        encodedLength += (c <= 0x20 || c >= 0x7f || c == '%' || c == '?') ? 3 : 1;
    }
    size_t n = strlen(method) + encodedLength + strlen(query) + strlen(protocol) + 6;
    char *line = (char *)OSmalloc((int)n);
    if (!line)
        return nullptr;
    char *w = line + snprintf(line, n, "%s ", method);
    static const char hex[] = "0123456789ABCDEF";
    for (const char *p = path; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c <= 0x20 || c >= 0x7f || c == '%' || c == '?') {
            *w++ = '%';
            *w++ = hex[c >> 4];
            *w++ = hex[c & 15];
        } else {
            *w++ = (char)c;
        }
    }
    size_t used = (size_t)(w - line);
    if (*query)
        snprintf(w, n - used, "?%s %s\r\n", query, protocol);
    else
        snprintf(w, n - used, " %s\r\n", protocol);
    return line;
}

void QvlParseRequestFromEnv(const char *variable, const char *prefix, QvlDatabase *fields, bool total)
{
    const char *value = getenv(variable);
    if (!value)
        return;
    size_t n = strlen(prefix) + strlen(value) + 4;
    char *line = (char *)OSmalloc((int)n);
    if (!line)
        QVL_RAISE(QVL_EXC_MALLOC);
    snprintf(line, n, "%s %s\r\n", prefix, value);
    if (total)
        QvlLogInfo(line);
    QvlHttpParseRequestField(fields, line);
    OSfree(line);
}

void QvlSetLogRemoteInfo(int descriptor)
{
    if (g_cgiMode) {
        // The peer is the web server's client: its name where the server gave one, else its address.
        const char *host = _QvlCgiRemoteHost();
        if (!host)
            host = _QvlCgiRemoteAddress();
        const char *ident = getenv("REMOTE_IDENT");
        if (host) {
            char *copy = QvlStrDup(host);
            _QvlLowerInPlace(copy);
            QvlLogSetAccessHost(copy);
            OSfree(copy);
        }
        if (ident) {
            char *copy = QvlStrDup(ident);
            _QvlLowerInPlace(copy);
            QvlLogSetAccessRemoteName(copy);
            OSfree(copy);
        }
        return;
    }
    // The same lookup serves the request's remote fields: one reverse lookup per request.
    const QvlHttpPeer *names = QvlHttpPeerNames(descriptor);
    if (names->peerError != 0) {
        // Standard input that is a pipe or a file is a normal way to run the engine: it has no peer to
        // name, and that is not worth a warning.
        if (descriptor == 0 && names->peerError == ENOTSOCK)
            return;
        errno = names->peerError;
        QvlLogSysError("getpeername");
        return;
    }
    if (!names->known)
        return;
    char host[NI_MAXHOST];
    snprintf(host, sizeof host, "%s", names->named ? names->name : names->address);
    _QvlLowerInPlace(host);
    QvlLogSetAccessHost(host);
}

void QvlAddRemoteDataFromEnv(QvlDatabase *fields)
{
    const char *addr = _QvlCgiRemoteAddress();
    const char *host = _QvlCgiRemoteHost();
    const char *user = getenv("REMOTE_IDENT");
    char *value = QvlStrDup(addr ? addr : "UNKNOWN ADDRESS");
    QvlDbasePut(fields, "MERO_REMOTE_IP", value);
    value = QvlStrDup(host ? host : "UNKNOWN_HOST");
    _QvlLowerInPlace(value);
    QvlDbasePut(fields, "MERO_REMOTE_HOST", value);
    value = QvlStrDup(user ? user : "UNKNOWN_USER");
    _QvlLowerInPlace(value);
    QvlDbasePut(fields, "MERO_REMOTE_USER", value);
}

QvlString *QvlExceptionBuiltinPage(const char *title)
{
    struct Line {
        const char *text;
        int width;
    };
    // The fifteen lines of the page and the width each is padded to; line 10 is padded as a template,
    // and then the title takes the place of its %s.
    static const char titleLine[] = "The last request sent to the server generated a \"%s\" error state.";
    static const Line lines[15] = {
        {"<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">", 62},
        {"<HTML>", 70},
        {"<HEAD>", 70},
        {"   <TITLE>500 Server Error</TITLE>", 70},
        {"</HEAD>", 70},
        {"<BODY>", 70},
        {"<H1><IMG ALT=\"\" SRC=\"/icons/caution.gif\"> 500 Server Error</H1>", 66},
        {"<HR>", 70},
        {"<P>", 70},
        {titleLine, 68},
        {"This certainly a bug in the server, or the server configuration, so", 70},
        {"please be certain to notify the server administrator of the problem.", 70},
        {"<HR>", 70},
        {"</BODY>", 70},
        {"</HTML>", 7},
    };
    // The padded text is the same for every title: it is made once per process.
    static char text[1400];
    if (text[0] == '\0') {
        size_t used = 0;
        for (int i = 0; i < 15; ++i)
            used += (size_t)snprintf(text + used, sizeof text - used, i < 14 ? "%-*s\n" : "%-*s",
                                     lines[i].width, lines[i].text);
    }
    // Split at the title's place so that a title of any length fits.
    const char *at = strstr(text, "%s");
    QvlString *page = QvlStrNew("");
    QvlStrAppendRawToCStr(page, text, (uint32_t)(at - text));
    QvlStrAppendCStr(page, title ? title : "");
    QvlStrAppendCStr(page, at + 2);
    return page;
}

QvlString *QvlHandleException(int code)
{
    bool first = !g_exceptionPageMade;
    g_exceptionPageMade = true;
    return _QvlBuildExceptionResponse(code, first, first);
}

void QvlSetSignalHandlers(void)
{
    _QvlPrepareSignalPages();
    OSsignal(SIGALRM, QvlAlarmSignalHandler);
    OSsignal(SIGBUS, QvlBusSignalHandler);
    OSsignal(SIGSEGV, QvlFaultSignalHandler);
    OSsignal(SIGILL, QvlFaultSignalHandler);
    OSsignal(SIGFPE, QvlFaultSignalHandler);
    // A client that goes away makes writes fail with EPIPE; the engine notices and logs it.
    signal(SIGPIPE, SIG_IGN);
    clock_gettime(CLOCK_MONOTONIC, &g_alarmArmed);
    alarm(_QvlAlarmSeconds());
}

int QvlEngineMain(int argc, char **argv)
{
    // These live across the recovery point: volatile so that their values survive the jump.
    QvlString *volatile response = nullptr;
    QvlDatabase *volatile fields = nullptr;
    volatile int outputFd = 1;
    volatile int bodyFd = -1;
    volatile long long bodyLength = 0;

    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf("Usage: %s [connection-descriptor port [config-dir]]\n"
               "Answers one HTTP request: on the connection descriptor the daemon hands over, as an \"nph-\"\n"
               "CGI program under another web server, or, without arguments, from standard input to\n"
               "standard output.\n",
               argv[0]);
        return 0;
    }
    // A write past the file size limit (the error log, a file body kept aside) fails with EFBIG instead of
    // ending the engine; a closed connection fails with EPIPE. Scripts get both back at their default.
    OSinitSignals();
    QvlLogSetMyName(argv[0] ? argv[0] : "tavorin-engine");
    g_cgiMode = QvlIsCGIInvocation(argv[0]);

    int port = 0;
    if (g_cgiMode) {
        const char *serverPort = getenv("SERVER_PORT");
        port = serverPort ? atoi(serverPort) : 80;
        close(2);
        int fd = open("/", O_RDONLY);
        if (fd >= 0 && fd != 2) {
            dup2(fd, 2);
            close(fd);
        }
        outputFd = 1;
    } else if (argc >= 2) {
        char *end = nullptr;
        long fd = strtol(argv[1], &end, 10);
        FILE *in = nullptr;
        if (end != argv[1] && *end == '\0' && fd >= 0 && fd <= 65535)
            in = fdopen((int)fd, "r");
        if (!in) {
            QvlLogError("Unable to open input or output file descriptors");
            return 1;
        }
        g_input = in;
        g_connection = (int)fd;
        outputFd = (int)fd;
        port = argc >= 3 ? atoi(argv[2]) : 0;
    } else {
        g_input = stdin;
        g_connection = 0;
        outputFd = 1;
    }
    g_outputFd = outputFd;

    // The alarm is armed before the first name lookup, which can take long.
    QvlSetSignalHandlers();
    QvlSetLogRemoteInfo(g_connection);

    int code = setjmp(QvlExceptionHandlerBuffer);
    if (code != 0) {
        // A file body pending at the raise is not sent: the exception page replaces the response.
        QvlHttpDropFileBody();
        if (bodyFd >= 0)
            close(bodyFd);
        bodyFd = -1;
        bodyLength = 0;
        response = QvlHandleException(code);
    } else {
        QvlExceptionHandlerSet = 1;
        const char *configDir = (argc > 3 && !g_cgiMode) ? argv[3] : nullptr;
        QvlCfgSetPortNum(port);
        // A file that cannot be read is named with the reason by the loader; without any, the file
        // looked for is named.
        if (!QvlCfgInitialise(1, configDir))
            QVL_RAISE_FOR(QVL_EXC_CFG_OPEN, QvlCfgLastError());
        // The signal pages can now come from the configured message files, which name the administrator
        // at the host the connection came in on when the configuration names none.
        _QvlDefaultHost();
        _QvlPrepareSignalPages();

        _QvlLoadMimeMap(configDir);
        // Numbered messages of the engine's modules (collection index, queries, scripts) go to the error
        // log with their catalogue texts, never to the daemon's terminal.
        QvlLogRouteModuleMessages(QvlCfgLookup("MERO_DATA_DIR"));
        QvlXolInitialise();

        const char *errorLog = QvlCfgLookup("MERO_ERRORLOG");
        bool total = errorLog && strcasecmp(errorLog, "TOTAL") == 0;
        fields = QvlHttpFieldDatabaseNew();

        char *requestLine = nullptr;
        int refusal = 0;
        if (g_cgiMode) {
            requestLine = QvlGetRequestFromEnv();
            if (!requestLine)
                QVL_RAISE(QVL_EXC_MALLOC);
            // The access log records the line without its CR LF, as it does for a connection's line.
            size_t end = strlen(requestLine);
            while (end > 0 && (requestLine[end - 1] == '\r' || requestLine[end - 1] == '\n'))
                --end;
            char saved = requestLine[end];
            requestLine[end] = '\0';
            QvlLogSetAccessRequest(requestLine);
            requestLine[end] = saved;
            QvlParseRequestFromEnv("HTTP_ACCEPT", "Accept: ", fields, total);
            QvlParseRequestFromEnv("HTTP_USER_AGENT", "User-Agent:", fields, total);
            QvlParseRequestFromEnv("CONTENT_TYPE", "Content-type: ", fields, total);
            QvlParseRequestFromEnv("CONTENT_LENGTH", "Content-length: ", fields, total);
            QvlAddRemoteDataFromEnv(fields);
        } else {
            bool tooLong = false;
            _QvlArmHeadBound();
            requestLine = _QvlReadRequestLine(g_input, &tooLong);
            if (g_headAwaited) {
                // The client closed the connection before a byte of a request arrived (a browser's connection
                // opened ahead of its requests and never used): there is no request to answer or to log, as
                // for a connection that stays idle past the head bound.
                _QvlEndHeadBound();
                OSfree(requestLine);
                QvlHttpFieldDatabaseDelete(fields);
                if (QvlXolIsInitialised()) QvlXolShutdown();
                QvlMimeShutdown();
                QvlCfgShutdown();
                if (g_input != stdin)
                    fclose(g_input);
                return 0;
            }
            QvlLogSetAccessRequest(requestLine);
            if (tooLong) {
                refusal = 414;
            } else {
                refusal = _QvlReadHeaderFields(g_input, fields, total);
            }
            _QvlEndHeadBound();
            if (!refusal && !tooLong && argc >= 2)
                QvlHttpAddRemoteDataFields(fields, g_connection);
        }

        char *body = nullptr;
        if (!refusal) {
            const char *lengthField = (const char *)QvlDbaseGet(fields, "Content-length");
            if (lengthField && *lengthField) {
                long length = _QvlParseContentLength(lengthField);
                if (length < 0)
                    refusal = 400;
                else if (length > _QvlMaxBody())
                    refusal = 413;
                else
                    body = _QvlReadBody(length);
            }
        }

        // A file's body is sent after the header straight from the file, never held in memory whole.
        QvlHttpStreamFileBodies(1);
        if (refusal)
            response = QvlHttpGenerateMessage(refusal);
        else
            response = QvlHttpEvaluateRequest(requestLine, fields, body);
        OSfree(requestLine);
        OSfree(body);
        long long taken = 0;
        bodyFd = QvlHttpTakeFileBody(&taken);
        bodyLength = taken;

        QvlLogSetAccessBytes((long)QvlStrLength(response) + (long)bodyLength);
        QvlLogTransaction();
        QvlHttpFieldDatabaseDelete(fields);
        fields = nullptr;
        if (QvlXolIsInitialised()) QvlXolShutdown();
        QvlMimeShutdown();
        QvlCfgShutdown();
    }

    if (!QvlWriteAll(outputFd, QvlStrCString(response), QvlStrLength(response)))
        QvlLogSysError("write");
    else if (bodyFd >= 0 && !_QvlSendFileBody(outputFd, bodyFd, bodyLength))
        QvlLogSysError("write");
    if (bodyFd >= 0)
        close(bodyFd);
    if (!g_cgiMode && g_input && g_input != stdin) {
        _QvlFinishConnection(outputFd);
        fclose(g_input);
    }
    QvlStrDelete(response);
    return 0;
}
