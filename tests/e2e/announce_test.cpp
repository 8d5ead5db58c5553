// The daemon's directory-service announcement, with the daemon started the way a user starts it (it
// detaches, and the announcement runs in a process of its own) and a directory service played by a
// listener on loopback in this test. This process adopts the detached processes, so it knows when the
// announcement has ended and can stop the daemon it started.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testfiles.h"
#include "common/xserver/ownchild.h"
#include "support/daemon_run.h"

namespace {

void Pause(int milliseconds) {
  struct timespec t = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// A directory service: records every request it receives and answers each with a short page.
class Listener {
 public:
  // With hold, each connection gets its answer only once Release() is called.
  explicit Listener(bool hold = false) : hold_(hold) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // the daemon under test must not inherit it
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, (struct sockaddr*)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, (struct sockaddr*)&a, &n);
    port_ = ntohs(a.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  void Release() { hold_ = false; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string in;
      char buf[4096];
      time_t deadline = time(nullptr) + 10;
      // The header, then Content-length bytes of body.
      for (;;) {
        size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
          size_t at = in.find("Content-length: ");
          size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
          if (in.size() >= end + 4 + length) break;
        }
        struct pollfd q = {c, POLLIN, 0};
        if (time(nullptr) > deadline || poll(&q, 1, 200) < 0) break;
        if (!(q.revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, (size_t)n);
      }
      {
        // Recorded before the answer, so that the request is known once the announcement has ended.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(in);
      }
      while (hold_ && !stop_) Pause(20);
      const char reply[] = "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nregistered\n";
      ssize_t ignored = write(c, reply, sizeof reply - 1);
      (void)ignored;
      close(c);
    }
  }
  std::atomic<bool> hold_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Children of this process that are still running (zombies are reaped on the way).
std::vector<pid_t> LiveChildren() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<pid_t> live;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return live;
  while (struct dirent* e = readdir(proc)) {
    pid_t pid = (pid_t)atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == getpid() && state != 'Z') live.push_back(pid);
  }
  closedir(proc);
  return live;
}

// Starts tavorin without "-d" on the ports, waits until the starting process has exited and the
// announcement process has ended, and returns the pid of the daemon (-1 when it is not found).
pid_t StartDetached(const std::string& configDir, const std::vector<int>& ports) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::string list;
  for (size_t i = 0; i < ports.size(); i++) list += (i ? "," : "") + std::to_string(ports[i]);
  std::string program = BinaryPath("src/daemon/tavorin");
  std::string errors = configDir + "/daemon.stderr";
  pid_t pid = fork();
  if (pid < 0) return -1;  // no process: nothing to wait for, never "any child"
  if (pid == 0) {
    int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(err, 2);
    execl(program.c_str(), "tavorin", "-c", configDir.c_str(), "-p", list.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The daemon stays; the announcement process, when there is one, ends on its own.
  time_t deadline = time(nullptr) + 60;
  std::vector<pid_t> live = LiveChildren();
  while (live.size() > 1 && time(nullptr) < deadline) {
    Pause(50);
    live = LiveChildren();
  }
  return live.size() == 1 ? live[0] : -1;
}

void Stop(pid_t daemon) {
  if (daemon <= 0) return;
  // The daemon is this process's child (it is the subreaper), unless something reaped it already.
  if (SignalOwnChild(daemon, SIGTERM)) waitpid(daemon, nullptr, 0);
}

std::string Announcement(int port, const std::string& admin) {
  std::string text = "MERO_HOST: 127.0.0.1\nMERO_PORT: " + std::to_string(port) +
                     "\nMERO_ADMINISTRATOR: " + admin + "\n";
  return "POST /KESTRILON HTTP/1.0\r\nUser-Agent: Tavorin/1.0\r\nAccept: */*\r\nContent-type: text/plain\r\n"
         "Content-length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

std::string Stored(const std::string& configDir, int port) {
  return ReadFile(configDir + "/.velreg_" + std::to_string(port));
}

}  // namespace

TEST(Announce, SentOncePerPortAndAgainOnlyWhenTheTextChanges) {
  Listener service;
  std::string endpoint = "MERO_KESTRILONSERVER = 127.0.0.1:" + std::to_string(service.port()) + "\n";
  std::string dir = MakeServerConfig("announce", endpoint + "MERO_ADMINISTRATOR = web@example\n");
  std::vector<int> ports = {FreePort(), FreePort()};
  pid_t daemon = StartDetached(dir, ports);
  ASSERT_GT(daemon, 0);
  Stop(daemon);
  std::vector<std::string> got = service.requests();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(Announcement(ports[0], "web@example"), got[0]);
  EXPECT_EQ(Announcement(ports[1], "web@example"), got[1]);
  for (int port : ports) {
    std::string request = Announcement(port, "web@example");
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), Stored(dir, port));
  }
  // Unchanged: nothing is sent.
  daemon = StartDetached(dir, ports);
  ASSERT_GT(daemon, 0);
  Stop(daemon);
  EXPECT_EQ(2u, service.requests().size());

  // A lost stored text announces that port again.
  unlink((dir + "/.velreg_" + std::to_string(ports[1])).c_str());
  daemon = StartDetached(dir, ports);
  ASSERT_GT(daemon, 0);
  Stop(daemon);
  got = service.requests();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(Announcement(ports[1], "web@example"), got[2]);

  // A new administrator announces every port again and rewrites every stored text.
  WriteFile(dir + "/tavorin.cfg", ReadFile(dir + "/tavorin.cfg") + "MERO_ADMINISTRATOR = other@example\n");
  std::string cfg = ReadFile(dir + "/tavorin.cfg");
  cfg.erase(cfg.find("MERO_ADMINISTRATOR = web@example\n"), 33);
  WriteFile(dir + "/tavorin.cfg", cfg);
  daemon = StartDetached(dir, ports);
  ASSERT_GT(daemon, 0);
  // Each port still serves the daemon.
  for (int port : ports)
    EXPECT_EQ(0u, RawRequest(port, "GET /nothing HTTP/1.0\r\n\r\n").find("HTTP/1.0 404")) << port;
  Stop(daemon);
  got = service.requests();
  ASSERT_EQ(5u, got.size());
  EXPECT_EQ(Announcement(ports[0], "other@example"), got[3]);
  EXPECT_EQ(Announcement(ports[1], "other@example"), got[4]);
  EXPECT_NE(std::string::npos, Stored(dir, ports[0]).find("other@example"));
}

TEST(Announce, NothingIsSentUnlessAnEndpointIsConfiguredAndSwitchedOn) {
  Listener service;
  std::string endpoint = "MERO_KESTRILONSERVER = 127.0.0.1:" + std::to_string(service.port()) + "\n";
  const std::string configs[] = {
      "MERO_ADMINISTRATOR = web@example\n",                            // no endpoint
      endpoint + "MERO_KESTRILONREG = off\n",                          // switched off
      endpoint + "MERO_ADMINISTRATOR = " + std::string(8100, 'a') + "\n",  // does not fit the request
  };
  for (const std::string& extra : configs) {
    std::string dir = MakeServerConfig("quiet", extra);
    int port = FreePort();
    pid_t daemon = StartDetached(dir, {port});
    ASSERT_GT(daemon, 0) << extra.substr(0, 60);
    EXPECT_EQ(0u, RawRequest(port, "GET /nothing HTTP/1.0\r\n\r\n").find("HTTP/1.0 404"));
    Stop(daemon);
    EXPECT_FALSE(access((dir + "/.velreg_" + std::to_string(port)).c_str(), F_OK) == 0) << extra.substr(0, 60);
  }
  Pause(300);  // a stray connection would have arrived by now
  EXPECT_TRUE(service.requests().empty());
}

TEST(Announce, AnEndpointThatIsNotHostAndPortSendsNothing) {
  Listener service;
  std::string dir = MakeServerConfig(
      "badendpoint", "MERO_KESTRILONSERVER = 127.0.0.1:" + std::to_string(service.port()) + ":9\n");
  int port = FreePort();
  pid_t daemon = StartDetached(dir, {port});
  ASSERT_GT(daemon, 0);
  Stop(daemon);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ("", Stored(dir, port));
}

// Socket descriptors of a process.
int Sockets(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int count = 0;
  while (struct dirent* e = readdir(d)) {
    char target[256];
    ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, (size_t)n).compare(0, 7, "socket:") == 0) count++;
  }
  closedir(d);
  return count;
}

// While the announcement waits for the service's answer: the daemon holds its two listening sockets, the
// announcing process nothing but its connection to the service.
TEST(Announce, TheAnnouncingProcessKeepsNoListeningSocket) {
  Listener service(true);
  std::string dir = MakeServerConfig(
      "holding", "MERO_KESTRILONSERVER = 127.0.0.1:" + std::to_string(service.port()) + "\n");
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<int> ports = {FreePort(), FreePort()};
  std::string list = std::to_string(ports[0]) + "," + std::to_string(ports[1]);
  std::string program = BinaryPath("src/daemon/tavorin");
  pid_t start = fork();
  ASSERT_GE(start, 0) << "fork failed";
  if (start == 0) {
    execl(program.c_str(), "tavorin", "-c", dir.c_str(), "-p", list.c_str(), (char*)nullptr);
    _exit(127);
  }
  waitpid(start, nullptr, 0);
  time_t deadline = time(nullptr) + 30;
  while (service.requests().empty() && time(nullptr) < deadline) Pause(20);
  ASSERT_EQ(1u, service.requests().size());
  std::vector<pid_t> live = LiveChildren();
  ASSERT_EQ(2u, live.size());
  std::vector<int> sockets = {Sockets(live[0]), Sockets(live[1])};
  std::sort(sockets.begin(), sockets.end());
  EXPECT_EQ((std::vector<int>{1, 2}), sockets);
  service.Release();
  // The second port's announcement follows; then only the daemon is left.
  while (LiveChildren().size() > 1 && time(nullptr) < deadline) Pause(20);
  live = LiveChildren();
  ASSERT_EQ(1u, live.size());
  EXPECT_EQ(2u, service.requests().size());
  Stop(live[0]);
}
