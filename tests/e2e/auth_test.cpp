// Basic authentication and host lists through the daemon, with curl as the client.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/daemon_run.h"

namespace {

std::string Curl(int port, const std::string &options)
{
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/secret.html";
    return RunCommand("curl -s -i --max-time 20 " + options + " '" + url + "'");
}

std::string StatusLine(const std::string &response)
{
    return response.substr(0, response.find("\r\n"));
}

} // namespace

TEST(Auth, BasicAuthenticationAndHostListsThroughTheDaemon)
{
    std::string config = MakeServerConfig("auth");
    std::string passwd = config + "/passwd";
    int status = -1;
    // The tool offers to create a missing file; the answer comes on its standard input.
    RunCommand("echo y | " + BinaryPath("src/qvpasswd/qvpasswd") + " '" + passwd + "' -a reader 'open sesame' 'A Reader' 2>/dev/null",
               &status);
    ASSERT_EQ(status, 0);
    WriteFile(config + "/docroot/secret.html", "<html><title>inside</title></html>\n");
    std::string base = ReadFile(config + "/tavorin.cfg");
    WriteFile(config + "/tavorin.cfg", base + "MERO_HOST_ACL = 127.0.0.1\nMERO_PASSWD_FILE = " + passwd + "\n");
    Daemon daemon = StartDaemon(config);
    int port = daemon.ports[0];

    std::string none = Curl(port, "");
    EXPECT_EQ(StatusLine(none), "HTTP/1.0 401 Unauthorized ");
    EXPECT_NE(none.find("WWW-Authenticate: Basic realm=\"127.0.0.1\""), std::string::npos) << none;
    EXPECT_EQ(StatusLine(Curl(port, "-u 'reader:open sesame'")), "HTTP/1.0 200 OK ");
    EXPECT_EQ(StatusLine(Curl(port, "-u 'reader:open sesamE'")), "HTTP/1.0 401 Unauthorized ");
    EXPECT_EQ(StatusLine(Curl(port, "-u 'nobody:open sesame'")), "HTTP/1.0 401 Unauthorized ");
    // An over-long credential is refused whole, and the server keeps serving.
    std::string huge = RawRequest(port, "GET /secret.html HTTP/1.0\r\nAuthorization: Basic " +
                                             std::string(12000, 'Q') + "\r\n\r\n");
    EXPECT_EQ(StatusLine(huge), "HTTP/1.0 401 Unauthorized ");
    EXPECT_EQ(StatusLine(Curl(port, "-u 'reader:open sesame'")), "HTTP/1.0 200 OK ");
    StopDaemon(daemon);

    // A host list that does not name this client refuses it, even with the right credentials.
    WriteFile(config + "/tavorin.cfg", base + "MERO_HOST_ACL = 192.0.2.1\nMERO_PASSWD_FILE = " + passwd + "\n");
    daemon = StartDaemon(config);
    EXPECT_EQ(StatusLine(Curl(daemon.ports[0], "-u 'reader:open sesame'")), "HTTP/1.0 403 Forbidden ");
    StopDaemon(daemon);
}
