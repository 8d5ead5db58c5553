/* The ceiling of the one-process-per-connection model, built by bench/serve/run: a trivial server that
 * starts a static "hello" program for every connection, the way the daemon starts the engine.
 *
 *   ceiling fork|spawn PORT HELLO    listens on 127.0.0.1:PORT; per connection fork+exec (fork) or
 *                                    posix_spawn (spawn) of HELLO with the connection as descriptor 0
 *   hello FILE                       (the same source built with -DHELLO) reads the request on descriptor
 *                                    0 and answers 200 with the bytes of FILE
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef HELLO
int main(int argc, char **argv)
{
    char request[8192];
    size_t have = 0;
    while (have < sizeof request) {
        ssize_t n = read(0, request + have, sizeof request - have);
        if (n <= 0)
            break;
        have += (size_t)n;
        if (memmem(request, have, "\r\n\r\n", 4))
            break;
    }
    int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return 1;
    char header[256];
    int n = snprintf(header, sizeof header,
                     "HTTP/1.0 200 OK\r\nContent-type: application/octet-stream\r\nContent-length: %lld\r\n\r\n",
                     (long long)st.st_size);
    if (write(0, header, (size_t)n) != n)
        return 1;
    off_t left = st.st_size;
    while (left > 0) {
        ssize_t s = sendfile(0, fd, NULL, (size_t)left);
        if (s <= 0)
            return 1;
        left -= s;
    }
    shutdown(0, SHUT_WR);
    return 0;
}
#else
extern char **environ;

static void reap(int sig)
{
    (void)sig;
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
}

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    int spawn = strcmp(argv[1], "spawn") == 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)atoi(argv[2]));
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, SOMAXCONN) != 0)
        return 1;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = reap;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, NULL);
    char *args[] = {argv[3], argv[4], NULL};
    for (;;) {
        int c = accept(fd, NULL, NULL);
        if (c < 0)
            continue;
        if (spawn) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, c, 0);
            pid_t pid;
            posix_spawn(&pid, argv[3], &actions, NULL, args, environ);
            posix_spawn_file_actions_destroy(&actions);
        } else if (fork() == 0) {
            dup2(c, 0);
            close(c);
            execv(argv[3], args);
            _exit(127);
        }
        close(c);
    }
}
#endif
