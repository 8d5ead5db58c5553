// Server-side image maps: reading region lines, the point tests of each shape, the default URL, and clicks
// through request evaluation (redirects, and maps that must not be read from outside the document root).
#include "gateway/qvismap.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"
#include "fixtures/response.h"
#include "gateway/qvconfig.h"
#include "gateway/qvhttp.h"

namespace {

// Regions in file order; the overlapping rectangle after the first shows that the first match wins.
const char kMap[] =
    "# a test map\n"
    "DEFAULT http://d.example/default\n"
    "rect http://r.example/a 0,0 10,10\n"
    "rect http://r.example/overlap 8,8 30,30\n"
    "circle http://c.example/circle 100,100 100,110\n"
    "poly http://p.example/triangle 200,0 300,0 250,100\n"
    "poly http://p.example/square 400,0 410,0 410,10 400,10\n"
    "rect http://r.example/cut 500,500 -1,-1 600,600\n"
    "rect /local/target 700,700 710,710\n"
    "unknown http://x.example/never 0,0 1000,1000\n"
    "def /tiny\n";

std::string ResolveIn(QvlImageMap* map, double x, double y) {
  QvlString* url = QvlImageMapResolveURLFromPoint(map, x, y);
  if (url == nullptr) return "<null>";
  std::string out = QvlStrCString(url);
  QvlStrDelete(url);
  return out;
}

class ImageMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = QvlTestMakeDir();
    QvlTestWriteFile(dir_ + "/test.map", kMap);
  }
  std::string dir_;
};

}  // namespace

TEST_F(ImageMapTest, PointsResolveToTheFirstRegionThatHoldsThem) {
  QvlImageMap* map = QvlImageMapNew((dir_ + "/test.map").c_str());
  ASSERT_NE(nullptr, map);
  struct Case {
    double x, y;
    const char* url;
  } cases[] = {
      {0, 0, "http://r.example/a"},          {10, 10, "http://r.example/a"},  // corners included
      {7, 7, "http://r.example/a"},          {11, 5, "http://d.example/default"},
      {9, 9, "http://r.example/a"},          {20, 20, "http://r.example/overlap"},  {100, 110, "http://c.example/circle"},  // on the circle
      {107, 107, "http://c.example/circle"}, {108, 108, "http://d.example/default"},
      {250, 50, "http://p.example/triangle"}, {210, 80, "http://d.example/default"},
      // On the level of the square's vertices the vertices count as half a unit further down: the point
      // on the upper edge (y 0) falls outside, the one on the lower edge inside, each decided once.
      {405, 0, "http://d.example/default"},  {405, 10, "http://p.example/square"},
      {405, 5, "http://p.example/square"},   {411, 5, "http://d.example/default"},
      // A minus sign ends the point list: the region keeps one point and matches nothing.
      {550, 550, "http://d.example/default"}, {705, 705, "/local/target"},
      // The unknown keyword is ignored, and so is the final default line: too short to be read.
      {2000, 2000, "http://d.example/default"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.url, ResolveIn(map, c.x, c.y)) << c.x << "," << c.y;
  QvlImageMapDelete(map);
}

TEST_F(ImageMapTest, RegionsAreWalkedInFileOrder) {
  QvlImageMap* map = QvlImageMapNew((dir_ + "/test.map").c_str());
  ASSERT_NE(nullptr, map);
  struct Region {
    int type;
    const char* url;
    int points;
  } expected[] = {
      {QVL_IMAGEMAP_RECT, "http://r.example/a", 2},        {QVL_IMAGEMAP_RECT, "http://r.example/overlap", 2},
      {QVL_IMAGEMAP_CIRCLE, "http://c.example/circle", 2}, {QVL_IMAGEMAP_POLY, "http://p.example/triangle", 3},
      {QVL_IMAGEMAP_POLY, "http://p.example/square", 4},   {QVL_IMAGEMAP_RECT, "http://r.example/cut", 1},
      {QVL_IMAGEMAP_RECT, "/local/target", 2},
  };
  int i = 0;
  for (int more = QvlImageMapLoadFirstRegion(map); more; more = QvlImageMapLoadNextRegion(map), i++) {
    ASSERT_LT(i, (int)(sizeof expected / sizeof expected[0]));
    EXPECT_EQ(expected[i].type, QvlImageMapGetRegionType(map)) << i;
    QvlString* url = QvlImageMapGetRegionURL(map);
    EXPECT_STREQ(expected[i].url, QvlStrCString(url)) << i;
    QvlStrDelete(url);
    EXPECT_EQ(expected[i].points, QvlImageMapGetRegionNumberOfPoints(map)) << i;
  }
  EXPECT_EQ(7, i);
  // The point list of the last region, and (0, 0) beyond it.
  QvlImageMapPoint p = QvlImageMapGetRegionPoint(map, 1);
  EXPECT_EQ(710.0, p.x);
  EXPECT_EQ(710.0, p.y);
  p = QvlImageMapGetRegionPoint(map, 2);
  EXPECT_EQ(0.0, p.x);
  EXPECT_EQ(0.0, p.y);
  QvlString* def = QvlImageMapGetDefaultURL(map);
  EXPECT_STREQ("http://d.example/default", QvlStrCString(def));
  QvlStrDelete(def);
  // A second walk starts again from the top.
  ASSERT_TRUE(QvlImageMapLoadFirstRegion(map));
  EXPECT_EQ(2, QvlImageMapGetRegionNumberOfPoints(map));
  QvlImageMapDelete(map);
}

TEST_F(ImageMapTest, ManyPointsGrowTheArrayAndLongNumbersSaturate) {
  std::string line = "poly http://p.example/big";
  for (int i = 0; i < 100; i++) line += " " + std::to_string(i % 2 ? 1000 : 0) + "," + std::to_string(i * 10);
  line += "\nrect http://r.example/huge 0,0 99999999999999999999999,5\nrect http://r.example/pad 0,0 1,1\n";
  QvlTestWriteFile(dir_ + "/big.map", line);
  QvlImageMap* map = QvlImageMapNew((dir_ + "/big.map").c_str());
  ASSERT_NE(nullptr, map);
  ASSERT_TRUE(QvlImageMapLoadFirstRegion(map));
  EXPECT_EQ(100, QvlImageMapGetRegionNumberOfPoints(map));
  EXPECT_EQ(990.0, QvlImageMapGetRegionPoint(map, 99).y);
  ASSERT_TRUE(QvlImageMapLoadNextRegion(map));
  EXPECT_EQ(2147483647.0, QvlImageMapGetRegionPoint(map, 1).x);
  EXPECT_EQ("http://r.example/huge", ResolveIn(map, 2e9, 3));
  EXPECT_EQ("<null>", ResolveIn(map, 3e9, 3));  // no region and no default
  QvlImageMapDelete(map);

  const char* end = nullptr;
  const char* text = "123,4";
  EXPECT_EQ(123.0, mystrtod(text, &end));
  EXPECT_EQ(text + 3, end);
  EXPECT_EQ(0.0, mystrtod("-5", &end));
  EXPECT_STREQ("-5", end);
}

TEST_F(ImageMapTest, MissingFilesAndNullMaps) {
  // A map that is not there gives no map in silence; one that is there but cannot be used is named in the
  // error log with the reason.
  ASSERT_EQ(0, symlink("loop.map", (dir_ + "/loop.map").c_str()));
  ASSERT_EQ(0, symlink("gone.map", (dir_ + "/dangling.map").c_str()));
  QvlTestWriteFile(dir_ + "/large.map", "default http://d.example/\n" + std::string(QVL_IMAGEMAP_MAX_FILE, '#'));
  struct Case {
    std::string path;
    const char* logged;  // null: nothing
  } cases[] = {
      {dir_ + "/none.map", nullptr},
      {dir_ + "/none/x.map", nullptr},
      {dir_, "Cannot open DIR: it is not a regular file"},
      {dir_ + "/loop.map", "Cannot open DIR/loop.map: Too many levels of symbolic links"},
      {dir_ + "/dangling.map", "Cannot open DIR/dangling.map: it is a link that leads nowhere"},
      {dir_ + "/large.map", "Cannot use the image map DIR/large.map: it is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, QvlImageMapNew(c.path.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    if (c.logged == nullptr) {
      EXPECT_EQ("", err);
      continue;
    }
    std::string line = c.logged;
    line.replace(line.find("DIR"), 3, dir_);
    EXPECT_NE(std::string::npos, err.find("(ERROR) " + line + "\n")) << err;
  }
  EXPECT_EQ(nullptr, QvlImageMapNew(""));
  EXPECT_EQ(nullptr, QvlImageMapNew(nullptr));
  QvlImageMapDelete(nullptr);
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlImageMapLoadFirstRegion(nullptr));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlImageMapResolveURLFromPoint(nullptr, 1, 1));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlImageMapGetDefaultURL(nullptr));
}

// Clicks through request evaluation. The map lives below the document root; one map sits beside the root.
TEST_F(ImageMapTest, ClicksRedirectAndMapsOutsideTheRootAreNotRead) {
  std::string root = dir_ + "/root";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/maps").c_str(), 0755);
  mkdir((root + "/local").c_str(), 0755);
  QvlTestWriteFile(root + "/maps/test.map", kMap);
  QvlTestWriteFile(root + "/local/target", "the local target");
  QvlTestWriteFile(dir_ + "/outside.map", kMap);
  ASSERT_EQ(0, symlink((dir_ + "/outside.map").c_str(), (root + "/maps/link.map").c_str()));
  std::string config = QvlTestServerConfig(root, "");
  ASSERT_TRUE(QvlCfgInitialise(1, config.c_str()));
  QvlDatabase* fields = QvlHttpFieldDatabaseNew();
  auto get = [&](const std::string& url) {
    QvlString* r = QvlHttpEvaluateRequest(("GET " + url + " HTTP/1.0").c_str(), fields, nullptr);
    QvlTestResponse out = QvlTestParseResponse(std::string(QvlStrCString(r), QvlStrLength(r)));
    QvlStrDelete(r);
    return out;
  };

  struct Click {
    const char* url;
    const char* location;
  } clicks[] = {
      {"/maps/test.map?5,5", "http://r.example/a"},
      {"/maps/test.map?100,105", "http://c.example/circle"},
      {"/maps/test.map?250,20", "http://p.example/triangle"},
      {"/maps/test.map?3000,3000", "http://d.example/default"},
      {"/maps/../maps/./test.map?5,5", "http://r.example/a"},
  };
  for (const Click& c : clicks) {
    QvlTestResponse r = get(c.url);
    EXPECT_EQ("HTTP/1.0 302 Moved Temporarily ", r.statusLine) << c.url;
    EXPECT_EQ(c.location, r.Field("Location")) << c.url;
  }
  // A target on this server is answered as a request of its own.
  QvlTestResponse local = get("/maps/test.map?705,705");
  EXPECT_EQ("HTTP/1.0 200 OK ", local.statusLine);
  EXPECT_EQ("the local target", local.body);

  // Nothing outside the root: not by a link, not by climbing, not by an absolute file-system path.
  const std::string outside[] = {"/maps/link.map?5,5", "/../outside.map?5,5", "/maps/../../outside.map?5,5",
                                 dir_ + "/outside.map?5,5", "/maps/none.map?5,5"};
  for (const std::string& url : outside) EXPECT_EQ("HTTP/1.0 404 Not found ", get(url).statusLine) << url;
  QvlCfgShutdown();

  // A client that access control refuses learns nothing from the map.
  QvlTestWriteFile(dir_ + "/passwd", "");
  config = QvlTestServerConfig(root, "MERO_PASSWD_FILE = " + dir_ + "/passwd\n");
  ASSERT_TRUE(QvlCfgInitialise(1, config.c_str()));
  QvlTestResponse refused = get("/maps/test.map?5,5");
  EXPECT_EQ("HTTP/1.0 401 Unauthorized ", refused.statusLine);
  EXPECT_EQ("<none>", refused.Field("Location"));
  QvlHttpFieldDatabaseDelete(fields);
  QvlCfgShutdown();
}

// Every map of the fixture folder (also the seeds of the image-map fuzz target, and where what it finds
// is kept) is read and walked, and a grid of points resolved: answers are URLs written in the file. The
// shapes map has known answers.
TEST(ImageMapFixtures, EveryFixtureMapResolvesToItsOwnURLs) {
  std::string folder = std::string(TEST_SOURCE_DIR) + "/fixtures/ismap";
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(nullptr, dir);
  int maps = 0;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string path = folder + "/" + e->d_name;
    std::string text = QvlTestReadFile(path);
    QvlImageMap* map = QvlImageMapNew(path.c_str());
    ASSERT_NE(nullptr, map) << path;
    maps++;
    for (int x = -5; x <= 160; x += 5) {
      for (int y = -5; y <= 160; y += 5) {
        std::string url = ResolveIn(map, x, y);
        if (url != "<null>") {
          EXPECT_NE(std::string::npos, text.find(url)) << path << " " << x << "," << y;
        }
      }
    }
    if (std::string(e->d_name) == "shapes.map") {
      struct Case {
        double x, y;
        const char* url;
      } cases[] = {{15, 15, "/rect.html"},   {10, 20, "/rect.html"},     {50, 55, "/circle.html"},
                   {120, 110, "/poly.html"}, {5, 5, "/default.html"},    {0, 0, "/default.html"},
                   {139, 139, "/default.html"}};
      for (const Case& c : cases) EXPECT_EQ(c.url, ResolveIn(map, c.x, c.y)) << c.x << "," << c.y;
    }
    QvlImageMapDelete(map);
  }
  closedir(dir);
  EXPECT_GT(maps, 0);
}
