// The shipped document root and a server without MERO_HOST, as a new user meets them through the daemon.
#include <gtest/gtest.h>

#include <string>

#include "support/daemon_run.h"

namespace {

std::string StatusLine(const std::string &response)
{
    return response.substr(0, response.find("\r\n"));
}

std::string Body(const std::string &response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

// A configuration without MERO_HOST, over a copy of the shipped document root.
std::string ConfigWithoutHost(const std::string &name, const std::string &extra = "")
{
    std::string config = MakeServerConfig(name);
    std::string text = ReadFile(config + "/tavorin.cfg");
    size_t at = text.find("MERO_HOST = 127.0.0.1\n");
    if (at != std::string::npos)
        text.erase(at, sizeof "MERO_HOST = 127.0.0.1\n" - 1);
    WriteFile(config + "/tavorin.cfg", text + extra);
    return config;
}

} // namespace

// Templates are not documents; the status pages lead back home and their icon exists.
TEST(ShippedSite, TemplatesStayOutOfTheSiteAndPagesLeadHome)
{
    std::string config = ConfigWithoutHost("site", "MERO_HOMEPAGE = /index.html\n");
    Daemon daemon = StartDaemon(config);
    int port = daemon.ports[0];
    std::string home = RawRequest(port, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(home), "HTTP/1.0 200 OK ");
    EXPECT_EQ(Body(home).find("HREF=\"/C/"), std::string::npos) << Body(home);
    for (const char *path : {"/C/", "/C/http404.html", "/C/tmpl_directorylist.html"}) {
        std::string r = RawRequest(port, std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
        SCOPED_TRACE(path);
        EXPECT_EQ(StatusLine(r), "HTTP/1.0 404 Not found ");
        EXPECT_EQ(Body(r).find("$MERO_"), std::string::npos) << Body(r);
        EXPECT_NE(Body(r).find("<A HREF=\"/\">"), std::string::npos) << Body(r);
    }
    std::string icon = RawRequest(port, "GET /icons/caution.gif HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(icon), "HTTP/1.0 200 OK ");
    EXPECT_EQ(Body(icon).substr(0, 4), "GIF8");
    StopDaemon(daemon);
}

// Without MERO_HOST the listing's links and the realm name the address the connection came in on, instead
// of every such page becoming a "Null Pointer" error.
TEST(ShippedSite, UnconfiguredHostIsTheConnectionsAddress)
{
    std::string config = ConfigWithoutHost("nohost");
    std::string passwd = config + "/passwd";
    int status = -1;
    RunCommand("echo y | " + BinaryPath("src/qvpasswd/qvpasswd") + " '" + passwd + "' -a reader secret 2>/dev/null",
               &status);
    ASSERT_EQ(status, 0);
    WriteFile(config + "/docroot/shelf/a.txt", "a\n");
    Daemon daemon = StartDaemon(config);
    int port = daemon.ports[0];
    std::string listing = RawRequest(port, "GET /shelf/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(listing), "HTTP/1.0 200 OK ") << listing;
    EXPECT_NE(listing.find("http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos) << listing;
    StopDaemon(daemon);

    WriteFile(config + "/tavorin.cfg", ReadFile(config + "/tavorin.cfg") + "MERO_PASSWD_FILE = " + passwd + "\n");
    daemon = StartDaemon(config);
    std::string refused = RawRequest(daemon.ports[0], "GET /shelf/a.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(refused), "HTTP/1.0 401 Unauthorized ") << refused;
    EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"127.0.0.1\"\r\n"), std::string::npos) << refused;
    StopDaemon(daemon);
}
