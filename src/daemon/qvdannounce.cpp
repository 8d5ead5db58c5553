// The daemon's directory-service announcement (see qvdannounce.h).
#include "daemon/qvdannounce.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "base/os.h"
#include "daemon/qvdaemon.h"
#include "gateway/qvconfig.h"
#include "gateway/qvlog.h"

namespace {

const char kUserAgent[] = "Tavorin/1.0";

const char *_QvdCfg(const char *key)
{
    if (!QvlCfgIsSafeToLookStuffUp())
        return nullptr;
    const char *value = QvlCfgLookup(key);
    return value && *value ? value : nullptr;
}

// Splits "host", "host:port" or "[address]:port" into host and port (80 when none is given); false when
// the text is malformed or does not fit.
bool _QvdSplitEndpoint(const char *text, char *host, size_t hostSize, char *port, size_t portSize)
{
    const char *portText = nullptr;
    size_t hostLength;
    if (text[0] == '[') {
        const char *close = strchr(text, ']');
        if (!close)
            return false;
        hostLength = (size_t)(close - text - 1);
        text++;
        if (close[1] == ':')
            portText = close + 2;
        else if (close[1] != '\0')
            return false;
    } else {
        const char *colon = strchr(text, ':');
        if (colon && strchr(colon + 1, ':'))
            return false;  // an IPv6 address needs its brackets
        hostLength = colon ? (size_t)(colon - text) : strlen(text);
        if (colon)
            portText = colon + 1;
    }
    if (hostLength == 0 || hostLength >= hostSize)
        return false;
    memcpy(host, text, hostLength);
    host[hostLength] = '\0';
    if (!portText) {
        snprintf(port, portSize, "80");
        return true;
    }
    char *end = nullptr;
    long number = strtol(portText, &end, 10);
    if (end == portText || *end != '\0' || number < 1 || number > 65535)
        return false;
    snprintf(port, portSize, "%ld", number);
    return true;
}

// The text last sent for the port, at most size - 1 bytes; false when there is none.
bool _QvdReadStored(const char *path, char *text, size_t size, size_t *length)
{
    // Only a regular file: a FIFO or a device in its place would hold the daemon.
    int fd = OSopenRegularFlags(path, O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0)
        return false;
    size_t have = 0;
    for (;;) {
        ssize_t n = read(fd, text + have, size - 1 - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += (size_t)n;
        if (have == size - 1)
            break;
    }
    close(fd);
    text[have] = '\0';
    *length = have;
    return true;
}

// Replaces the stored text through a temporary file and a rename, so that the file is never half
// written.
void _QvdStore(const char *path, const char *text, size_t length)
{
    char temporary[QVD_CONFIG_DIR_SIZE + 64];
    if (snprintf(temporary, sizeof temporary, "%s.XXXXXX", path) >= (int)sizeof temporary)
        return;
    int fd = mkstemp(temporary);
    if (fd < 0)
        return;
    fchmod(fd, 0644);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, text + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    if (close(fd) != 0 || done != length || rename(temporary, path) != 0)
        unlink(temporary);
}

void _QvdPause(unsigned seconds)
{
    struct timespec rest = {(time_t)seconds, 0};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

// Sends the whole request and reads the reply to its end; true when the exchange was completed.
bool _QvdExchange(int fd, const char *request, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        ssize_t n = send(fd, request + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 1)
            return false;
        sent += (size_t)n;
    }
    // The reply is not examined: it is read until the service closes the connection.
    char reply[QVD_ANNOUNCE_BUFFER];
    for (;;) {
        ssize_t n = read(fd, reply, sizeof reply);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    return true;
}

} // namespace

int QvdConnect(const struct sockaddr *address, socklen_t length)
{
    unsigned pause = 1;
    for (int attempt = 1; attempt <= QVD_CONNECT_ATTEMPTS; ++attempt) {
        int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        int result;
        while ((result = connect(fd, address, length)) != 0 && errno == EINTR) {
        }
        if (result == 0)
            return fd;
        close(fd);
        if (attempt == QVD_CONNECT_ATTEMPTS)
            break;
        _QvdPause(pause);
        pause *= 2;
    }
    return -1;
}

void QvdStealthRegister(const char *configDir, int port)
{
    const char *endpoint = _QvdCfg("MERO_KESTRILONSERVER");
    if (!configDir || !endpoint)
        return;
    alarm(QVD_ANNOUNCE_ALARM);

    const char *host = _QvdCfg("MERO_HOST");
    const char *admin = _QvdCfg("MERO_ADMINISTRATOR");
    char text[QVD_ANNOUNCE_BUFFER];
    int textLength = snprintf(text, sizeof text, "MERO_HOST: %s\nMERO_PORT: %d\nMERO_ADMINISTRATOR: %s\n",
                              host ? host : "", port, admin ? admin : "");
    char request[QVD_ANNOUNCE_BUFFER];
    int requestLength = textLength < 0 || textLength >= (int)sizeof text ? -1 :
        snprintf(request, sizeof request,
                 "POST /KESTRILON HTTP/1.0\r\nUser-Agent: %s\r\nAccept: */*\r\nContent-type: text/plain\r\n"
                 "Content-length: %d\r\n\r\n%s",
                 kUserAgent, textLength, text);
    if (requestLength < 0 || requestLength >= (int)sizeof request) {
        QvlLogWarning("Announcement not sent: MERO_HOST and MERO_ADMINISTRATOR are too long.");
        alarm(0);
        return;
    }

    // The stored text is read and written at this one path.
    char path[QVD_CONFIG_DIR_SIZE + 32];
    if (snprintf(path, sizeof path, "%s/.velreg_%d", configDir, port) >= (int)sizeof path) {
        alarm(0);
        return;
    }
    char stored[QVD_ANNOUNCE_BUFFER];
    size_t storedLength = 0;
    if (_QvdReadStored(path, stored, sizeof stored, &storedLength) && storedLength == (size_t)textLength &&
        memcmp(stored, text, storedLength) == 0) {
        alarm(0);
        return;
    }

    char name[1024], service[16];
    if (!_QvdSplitEndpoint(endpoint, name, sizeof name, service, sizeof service)) {
        QvlLogWarning("Announcement not sent: MERO_KESTRILONSERVER is not \"host\" or \"host:port\".");
        alarm(0);
        return;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(name, service, &hints, &found) != 0 || !found) {
        alarm(0);
        return;
    }
    int fd = QvdConnect(found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (fd < 0) {
        alarm(0);
        return;
    }
    bool completed = _QvdExchange(fd, request, (size_t)requestLength);
    close(fd);
    alarm(0);
    if (completed)
        _QvdStore(path, text, (size_t)textLength);
}

void QvdStartAnnouncement(void)
{
    const char *switched = _QvdCfg("MERO_KESTRILONREG");
    if (switched && strcasecmp(switched, "OFF") == 0)
        return;
    if (!_QvdCfg("MERO_KESTRILONSERVER"))
        return;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return;  // the start-up's parent goes on to exit; a failed fork is not reported

    // The announcement process: no listening socket, nothing on a terminal, a session of its own.
    int ports[QVD_MAX_PORTS];
    for (int fd = 0; fd < QVD_MAX_PORTS; ++fd) {
        ports[fd] = QvdPortTable[fd];
        if (QvdPortTable[fd] != 0)
            close(fd);
    }
    close(0);
    int fd = open("/", O_RDONLY);
    if (fd > 0) {
        dup2(fd, 0);
        close(fd);
    }
    dup2(0, 1);
    dup2(0, 2);
    setsid();
    signal(SIGALRM, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    for (int descriptor = 0; descriptor < QVD_MAX_PORTS; ++descriptor)
        if (ports[descriptor] != 0)
            QvdStealthRegister(QvdConfigDir, ports[descriptor]);
    _exit(0);
}
