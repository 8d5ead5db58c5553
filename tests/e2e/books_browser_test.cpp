// A reader's walk in headless Chromium through the sample library served by the daemon: the collection
// list, a book's contents, a chapter, a search in the book and the next hit. Each step's title and URL are
// checked, and a screenshot of each step is kept in the build directory (tests/e2e/screenshots).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "support/daemon_run.h"

namespace {

std::string Title(const std::string& dom) {
  std::smatch m;
  return std::regex_search(dom, m, std::regex("<title>([^<]*)</title>", std::regex::icase)) ? m[1].str() : "";
}

// The first link whose text matches `text`, resolved against the page's base.
std::string LinkTo(const std::string& dom, const std::string& text) {
  std::smatch m;
  std::string base;
  if (std::regex_search(dom, m, std::regex("<base href=\"([^\"]*)\"", std::regex::icase))) base = m[1];
  std::regex link("<a [^>]*href=\"([^\"]*)\"[^>]*>" + text, std::regex::icase);
  if (!std::regex_search(dom, m, link)) return "";
  std::string href = m[1];
  for (size_t a; (a = href.find("&amp;")) != std::string::npos;) href.replace(a, 5, "&");
  if (href.compare(0, 4, "http") == 0) return href;
  std::string root = base.substr(0, base.find('/', 7));
  if (href[0] == '/') return root + href;
  std::string dir = base.substr(0, base.find('?'));
  return dir.substr(0, dir.rfind('/') + 1) + href;
}

// The site under test and the browser's helpers; each test starts its own daemon.
class BooksBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(RunCommand("command -v chromium").empty()) << "chromium is installed by scripts/install-deps";
    std::string samples = std::string(TAVORIN_BINARY_DIR) + "/samples";
    ASSERT_FALSE(ReadFile(samples + "/booklist.txt").empty()) << "build the sample library first";
    std::string config = MakeServerConfig("books-browser",
                                          "MERO_COLLECTIONS = @library=Sample library\n"
                                          "MERO_COLLECTMAGIC = /collections\n"
                                          "MERO_DATA_DIR = " TAVORIN_DATA_DIR "\n"
                                          "MERO_PUBLIC_DIR = " + MakeScratchDir("pub") + "\n"
                                          "MERO_PRIVATE_DIR = " + MakeScratchDir("priv") + "\n");
    ASSERT_EQ(0, system(("cp -r '" + samples + "' '" + config + "/docroot/library'").c_str()));
    daemon_ = StartDaemon(config);
    site_ = "http://127.0.0.1:" + std::to_string(daemon_.ports[0]);
    profile_ = MakeScratchDir("chromium-profile");
    shots_ = std::string(TEST_BINARY_DIR) + "/screenshots";
    mkdir(shots_.c_str(), 0755);
  }
  void TearDown() override { StopDaemon(daemon_); }
  // Loads the page, checks its title, keeps a screenshot; returns the DOM.
  std::string Visit(const char* name, const std::string& url, const std::string& title) {
    std::string dom = Chromium(profile_, "--dump-dom", url);
    EXPECT_EQ(title, Title(dom)) << name << " " << url;
    Chromium(profile_, "--screenshot='" + shots_ + "/" + name + ".png'", url);
    EXPECT_FALSE(ReadFile(shots_ + "/" + name + ".png").empty()) << name;
    return dom;
  }
  Daemon daemon_;
  std::string site_, profile_, shots_;
};

TEST_F(BooksBrowser, FromTheCollectionListToABooksContents) {
  std::string dom = Visit("1-collections", site_ + "/collections", "Collection List");
  std::string books = LinkTo(dom, "Sample library");
  EXPECT_EQ(site_ + "/library", books);
  dom = Visit("2-books", books, "Book List");
  std::string toc = LinkTo(dom, "Running a Tavorin Library");
  EXPECT_EQ(site_ + "/library/manual/1.toc", toc);
  dom = Visit("3-contents", toc, "Running a Tavorin Library - Table of Contents");
  std::string chapter = LinkTo(dom, "Installing and starting");
  EXPECT_TRUE(std::regex_match(chapter, std::regex(".*/library/manual/63(\\?[^#]*)?(#X)?"))) << chapter;
}

TEST_F(BooksBrowser, FromAChapterToTheNextSearchHit) {
  std::string dom = Visit("4-chapter", site_ + "/library/manual/63", "Running a Tavorin Library");
  EXPECT_NE(std::string::npos, dom.find("Installing and starting</h2>")) << dom;
  dom = Visit("5-search", site_ + "/library/manual/63?book", "\"book\" in Running a Tavorin Library");
  std::string next = LinkTo(dom, "(<i>)?&gt;&gt;");
  EXPECT_TRUE(std::regex_match(next, std::regex(".*/library/manual/[0-9]+\\?MERO_SEARCH=book.*"))) << next;
  next = next.substr(0, next.find('#'));
  dom = Visit("6-next-hit", next, "\"book\" in Running a Tavorin Library");
  EXPECT_NE(std::string::npos, dom.find("name=\"1\"")) << dom;
}

}  // namespace
