// vexlonart-line as the supervisor meets it: the page in Debian's headless Chromium
// (driven over WebDriver by chromedriver), served from a PostgreSQL server started
// for the test, read as a role that may only SELECT, and filled by vexlonart-cli runs
// against vexlon-sim; its figures against `records --summary`; and the token that
// listening beyond the loopback needs.
#include <httplib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/pg_server.h"

namespace vx {
namespace {

using Json = nlohmann::json;
constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kDriver = "/usr/bin/chromedriver";

// Waits until what() holds, or the time is up.
bool Eventually(const std::function<bool()>& what, int ms) {
  for (int waited = 0; waited < ms; waited += 100) {
    if (what()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return what();
}

// A WebDriver session of chromedriver with headless Chromium.
class Browser {
 public:
  std::string start(const std::string& dir, Background& driver) {
    port_ = vx::testing::FreeLoopbackPort();
    if (!driver.start(kDriver, {"--port=" + std::to_string(port_)}, {}, dir + "/chromedriver.log"))
      return "chromedriver did not start";
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(60, 0);
    if (!Eventually([&] { return static_cast<bool>(client_->Get("/status")); }, 10000))
      return "chromedriver does not answer";
    Json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"browserName", "chrome"},
                     {"goog:chromeOptions",
                      {{"binary", kChromium},
                       {"args",
                        {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1400,1000", "--user-data-dir=" + dir + "/profile"}}}}}}}}};
    const Json r = call("POST", "/session", caps);
    if (!r.contains("value") || !r["value"].contains("sessionId")) return "no session: " + r.dump();
    session_ = r["value"]["sessionId"];
    return {};
  }
  ~Browser() {
    if (!session_.empty()) call("DELETE", "/session/" + session_, nullptr);
  }
  Json call(const std::string& method, const std::string& path, const Json& body) {
    httplib::Result res = method == "GET"      ? client_->Get(path.c_str())
                          : method == "DELETE" ? client_->Delete(path.c_str())
                                               : client_->Post(path.c_str(), body.dump(), "application/json");
    if (!res) return Json::object();
    return Json::parse(res->body, nullptr, false);
  }
  void go(const std::string& url) { call("POST", "/session/" + session_ + "/url", {{"url", url}}); }
  Json run(const std::string& script) {
    return call("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", Json::array()}})
        .value("value", Json());
  }
  // The page's screenshot as PNG bytes.
  std::string screenshot() {
    const std::string b64 = call("GET", "/session/" + session_ + "/screenshot", nullptr).value("value", "");
    std::string out;
    int bits = 0, value = 0;
    for (char c : b64) {
      const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      const char* at = std::strchr(table, c);
      if (!at || c == 0) continue;
      value = (value << 6) | static_cast<int>(at - table);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((value >> bits) & 0xFF);
      }
    }
    return out;
  }

 private:
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
  std::string session_;
};

// The figures the page shows, read from its DOM.
constexpr const char* kReadPage = R"JS(
  const rows = [...document.querySelectorAll('tr[data-station][data-channel]')].map((tr) => {
    const f = (name) => tr.querySelector(`[data-field="${name}"]`).textContent;
    return { station: tr.dataset.station, channel: Number(tr.dataset.channel), ok: f('ok'), ng: f('ng'),
             yield: f('yield'), failing: tr.classList.contains('failing'), run: f('ng-run'), last: f('last-result') };
  });
  const stations = [...document.querySelectorAll('[data-station-figures]')].map((e) =>
    ({ station: e.dataset.stationFigures, text: e.textContent }));
  const codes = [...document.querySelectorAll('#codes tr[data-code]')].map((tr) =>
    ({ code: tr.dataset.code, text: tr.querySelector('[data-field="text"]').textContent,
       count: tr.querySelector('[data-field="count"]').textContent }));
  return { day: document.getElementById('day').textContent, total: document.getElementById('total').textContent,
           updates: Number(document.body.dataset.updates || 0), marker: window.vxMarker || null,
           bars: document.querySelectorAll('#hours rect[data-hour]').length, rows, stations, codes };
)JS";

std::string Percent(const Json& yield) {
  if (yield.is_null()) return "–";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %%", yield.get<double>());
  return buf;
}

class LinePageTest : public CliTest {
 protected:
  void TearDown() override {
    line.stop();
    driver.stop();
    if (pg.running()) {
      EXPECT_EQ(pg.stop(), "");
    }
    CliTest::TearDown();
  }
  // vexlonart-line with these options, listening on host at a port of its own; its
  // address on the loopback (empty: it did not start).
  std::string StartLine(std::vector<std::string> options, const std::string& host = "127.0.0.1") {
    const std::string log = (root / "line.log").string();
    fs::remove(log);
    options.insert(options.end(), {"--listen", host + ":0"});
    EXPECT_TRUE(line.start(VX_LINE_BINARY, options, {}, log, {}, work.string()));
    std::smatch m;
    std::string said;
    const std::regex serving("serving http://" + std::regex_replace(host, std::regex("\\."), "\\.") + ":([0-9]+)/");
    Eventually([&] { return std::regex_search(said = Slurp(log), m, serving); }, 10000);
    if (m.empty()) {
      ADD_FAILURE() << said;
    }
    return m.empty() ? "" : "http://127.0.0.1:" + m[1].str();
  }
  Json Summary(const std::string& reader, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"records", "--summary", "--format", "json", "--records", reader};
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = Cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return Json::parse(r.out, nullptr, false);
  }
  // The page's figures equal the summary's chips of its day, socket by socket and
  // station by station.
  void ExpectPageIsTheSummary(const Json& page, const std::string& reader) {
    std::map<std::pair<std::string, int>, std::tuple<std::string, std::string, std::string>> sockets, shown;
    for (const Json& r : Summary(reader, {"--by", "channel"}))
      if (r["day"] == page["day"] && r["kind"] == "chips")
        sockets[{r["station"], r["channel"]}] = {std::to_string(r["ok"].get<int>()), std::to_string(r["ng"].get<int>()),
                                                 Percent(r["yield"])};
    for (const Json& row : page["rows"]) shown[{row["station"], row["channel"]}] = {row["ok"], row["ng"], row["yield"]};
    EXPECT_EQ(shown, sockets);
    std::map<std::string, std::string> stations, shownStations;
    for (const Json& r : Summary(reader, {}))
      if (r["day"] == page["day"] && r["kind"] == "chips")
        stations[r["station"]] = "OK " + std::to_string(r["ok"].get<int>()) + " · NG " +
                                 std::to_string(r["ng"].get<int>()) + " · yield " + Percent(r["yield"]);
    for (const Json& s : page["stations"]) shownStations[s["station"]] = s["text"];
    EXPECT_EQ(shownStations, stations);
  }
  void Shoot(Browser& browser, const std::string& name) {
    std::ofstream(std::string(VX_SHOTS_DIR) + "/" + name, std::ios::binary) << browser.screenshot();
  }

  testing::PgServer pg;
  Background line, driver;
};

TEST_F(LinePageTest, ShowsTheSummaryLiveFromASelectOnlyRole) {
  if (::access(kChromium, X_OK) != 0 || ::access(kDriver, X_OK) != 0)
    GTEST_SKIP() << "no headless browser: install Debian's chromium and chromium-driver (scripts/setup.sh does)";
  ASSERT_EQ(pg.init((root / "pg").string()), "") << "this test needs a real PostgreSQL server";
  ASSERT_EQ(pg.start(), "");
  testing::PgSession dba;
  ASSERT_EQ(dba.open(pg.url("")), "");
  ASSERT_EQ(dba.exec("CREATE ROLE line_owner LOGIN; CREATE ROLE line_station LOGIN; CREATE ROLE line_reader LOGIN"),
            "");
  ASSERT_EQ(dba.exec("CREATE DATABASE records OWNER line_owner"), "");
  const std::string owner = pg.urlOf("line_owner", "records"), station = pg.urlOf("line_station", "records"),
                    reader = pg.urlOf("line_reader", "records");
  ASSERT_EQ(Cli({"records", "--migrate", "--records", owner}).status, 0);
  testing::PgSession asOwner;
  ASSERT_EQ(asOwner.open(owner), "");
  ASSERT_EQ(testing::GrantLineRoles(asOwner), "");

  // Four units on their own: the third fails every third chip, the fourth every chip.
  StartSim(4, {"--standalone", "12", "--period", "20", "--fault", "3:status=0x70:0x31/3", "--fault",
               "4:status=0x70:0x31"});
  const std::string project = MakeProject();
  env["VEXLONART_STATION"] = "line-7";
  RunResult run = Cli({"--records", station, "--project", project, "download", "--watch", "40"});
  ASSERT_EQ(run.status, 1) << run.out << run.err;  // NG chips came
  // The chips' IDs, for the search.
  ASSERT_EQ(Cli({"--records", station, "--project", project, "read-chip-id"}).status, 0);

  const std::string address = StartLine({"--records", reader, "--ng-alarm", "2"});
  ASSERT_NE(address, "");
  EXPECT_EQ(Slurp(root / "line.log").find("hunter2"), std::string::npos);
  Browser browser;
  ASSERT_EQ(browser.start(root.string(), driver), "");
  browser.go(address + "/");
  Json page;
  ASSERT_TRUE(Eventually([&] { return (page = browser.run(kReadPage)).value("updates", 0) >= 1; }, 15000))
      << page.dump();
  ASSERT_EQ(page["rows"].size(), 4u) << page.dump();
  ExpectPageIsTheSummary(page, reader);
  EXPECT_EQ(page["bars"], 1);  // every chip of the run was made within an hour or two of now
  // Socket 4 failed every chip: failing; socket 3 never twice in a row.
  for (const Json& row : page["rows"]) {
    EXPECT_EQ(row["failing"], row["channel"] == 4) << row.dump();
    if (row["channel"] == 4) {
      EXPECT_EQ(row["last"], "Failed : Error=0x31!");
    }
  }
  ASSERT_GE(page["codes"].size(), 1u);
  EXPECT_EQ(page["codes"][0]["code"], "49");
  EXPECT_EQ(page["codes"][0]["text"], "数据校验错误！");
  Shoot(browser, "line_page.png");

  // More chips: the page shows them without being loaded again.
  browser.run("window.vxMarker = 'the same page'; return 0;");
  const std::string before = page["total"];
  run = Cli({"--records", station, "--project", project, "download", "--watch", "20"});
  ASSERT_EQ(run.status, 1) << run.err;
  ASSERT_TRUE(Eventually([&] { return (page = browser.run(kReadPage))["total"] != before; }, 15000)) << before;
  // The figures of one refresh after the last records came are the summary's.
  const int seen = page["updates"];
  ASSERT_TRUE(Eventually([&] { return (page = browser.run(kReadPage))["updates"].get<int>() > seen + 1; }, 15000));
  EXPECT_EQ(page["marker"], "the same page");
  ExpectPageIsTheSummary(page, reader);

  // The search: a chip ID that read-chip-id recorded lists that chip's records.
  RunResult ids = Cli({"records", "--format", "json", "--records", reader});
  std::string chipId;
  for (const Json& r : Json::parse(ids.out, nullptr, false))
    if (r["chip_uid"].is_string()) chipId = r["chip_uid"];
  ASSERT_EQ(chipId.size(), 24u) << ids.out;
  const std::size_t expected =
      Json::parse(Cli({"records", "--format", "json", "--records", reader, "--chip-id", chipId}).out, nullptr, false)
          .size();
  browser.run("document.getElementById('search').value = '" + chipId +
              "'; document.getElementById('search-form').requestSubmit(); return 0;");
  Json found;
  ASSERT_TRUE(Eventually(
      [&] {
        found = browser.run("return [...document.querySelectorAll('#found tbody tr')].map((tr) => "
                            "tr.querySelector('[data-field=\"chip-id\"]').textContent);");
        return found.is_array() && !found.empty();
      },
      10000));
  EXPECT_EQ(found.size(), expected);
  for (const Json& id : found) EXPECT_EQ(id, chipId);
  Shoot(browser, "line_page_search.png");
}

// Beyond the loopback, the token: refused to start without one or with a file others
// may read; 401 without it or with another, but for the page's built-in script and
// style; the token never in the log.
TEST_F(LinePageTest, BeyondTheLoopbackTheRecordsNeedTheToken) {
  const std::string records = (work / "records.sqlite").string();
  ASSERT_EQ(Cli({"records", "--migrate", "--records", records}).status, 0);
  RunOptions quick;
  quick.cwd = work.string();
  quick.timeoutMs = 10000;
  RunResult bare = testing::Run(VX_LINE_BINARY, {"--listen", "0.0.0.0:0"}, quick);
  EXPECT_EQ(bare.status, 64);
  EXPECT_NE(bare.err.find("answers beyond the loopback: give --token-file FILE"), std::string::npos) << bare.err;

  const std::string secret = "s3cret-token-of-the-line";
  const fs::path tokenFile = root / "line.token";
  std::ofstream(tokenFile) << secret << "\n";
  ::chmod(tokenFile.c_str(), 0644);
  RunResult open = testing::Run(VX_LINE_BINARY, {"--listen", "0.0.0.0:0", "--token-file", tokenFile.string()}, quick);
  EXPECT_EQ(open.status, 1);
  EXPECT_NE(open.err.find(tokenFile.string() + " may be read by other users (mode 0644): chmod 600"), std::string::npos)
      << open.err;
  EXPECT_EQ(open.err.find(secret), std::string::npos);

  ::chmod(tokenFile.c_str(), 0600);
  const std::string log = (root / "line.log").string();
  const std::string address = StartLine({"--token-file", tokenFile.string()}, "0.0.0.0");
  ASSERT_NE(address, "");
  httplib::Client client(address);
  struct Case {
    std::string path;
    httplib::Headers headers;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/line", {}, 401},
           {"/", {}, 401},
           {"/api/search?q=17", {}, 401},
           {"/line.js", {}, 200},
           {"/line.css", {}, 200},
           {"/line.js?token=wrong", {}, 200},
           {"/api/line", {{"Authorization", "Bearer wrong"}}, 401},
           {"/api/line", {{"Authorization", "Bearer " + secret + "x"}}, 401},
           {"/api/line?token=" + secret.substr(1), {}, 401},
           {"/api/line", {{"Authorization", "Bearer " + secret}}, 200},
           {"/?token=" + secret, {}, 200},
           {"/api/search?q=17", {{"Authorization", "Bearer " + secret}}, 200},
           {"/api/search?q=1%27%20OR%201%3D1", {{"Authorization", "Bearer " + secret}}, 400},
       }) {
    httplib::Result res = client.Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (c.status == 401) {
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer realm=\"vexlonart-line\"");
    }
  }
  // Nothing changes a record.
  httplib::Result post = client.Post("/api/line", httplib::Headers{{"Authorization", "Bearer " + secret}}, "{}",
                                     "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 404);
  line.stop();
  EXPECT_EQ(Slurp(log).find(secret), std::string::npos) << Slurp(log);
}

// With a token the page opened as /?token=TOKEN loads its script and style (which the
// browser asks for without it) and shows the figures.
TEST_F(LinePageTest, WithATokenThePageLoadsInTheBrowser) {
  if (::access(kChromium, X_OK) != 0 || ::access(kDriver, X_OK) != 0)
    GTEST_SKIP() << "no headless browser: install Debian's chromium and chromium-driver (scripts/setup.sh does)";
  const std::string records = (work / "records.sqlite").string();
  ASSERT_EQ(Cli({"records", "--migrate", "--records", records}).status, 0);
  const std::string secret = "s3cret-token-of-the-line";
  const fs::path tokenFile = root / "line.token";
  std::ofstream(tokenFile) << secret << "\n";
  ::chmod(tokenFile.c_str(), 0600);
  const std::string address = StartLine({"--records", records, "--token-file", tokenFile.string()});
  ASSERT_NE(address, "");
  Browser browser;
  ASSERT_EQ(browser.start(root.string(), driver), "");
  browser.go(address + "/?token=" + secret);
  Json page;
  EXPECT_TRUE(Eventually([&] { return (page = browser.run(kReadPage)).value("updates", 0) >= 1; }, 15000))
      << page.dump();
  EXPECT_EQ(browser.run("return document.getElementById('status').textContent.startsWith('updated ');"), true);
  EXPECT_EQ(browser.run("return [...document.styleSheets].some((s) => s.cssRules.length > 0);"), true);
}

// A server that goes away: said once, 503 with why (never the password), the figures
// back when it answers again.
TEST_F(LinePageTest, AServerThatGoesAwayIsSaidOnceAndTheFiguresComeBack) {
  ASSERT_EQ(pg.init((root / "pg").string()), "") << "this test needs a real PostgreSQL server";
  ASSERT_EQ(pg.start(), "");
  const std::string url = pg.url("hunter2");
  ASSERT_EQ(Cli({"records", "--migrate", "--records", url}).status, 0);
  const std::string address = StartLine({"--records", url});
  ASSERT_NE(address, "");
  httplib::Client client(address);
  auto status = [&](std::string* body = nullptr) {
    httplib::Result res = client.Get("/api/line");
    if (body && res) *body = res->body;
    return res ? res->status : -1;
  };
  EXPECT_EQ(status(), 200);
  ASSERT_EQ(pg.stop(), "");
  std::string body;
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the second the figures are kept
    EXPECT_EQ(status(&body), 503);
    EXPECT_NE(body.find("\"error\""), std::string::npos) << body;
    EXPECT_EQ(body.find("hunter2"), std::string::npos) << body;
  }
  ASSERT_EQ(pg.start(), "");
  EXPECT_TRUE(Eventually([&] { return status() == 200; }, 10000));
  line.stop();
  const std::string said = Slurp(root / "line.log");
  EXPECT_EQ(Count(said, "the page is not updated: "), 1u) << said;
  EXPECT_NE(said.find("answers again"), std::string::npos) << said;
  EXPECT_EQ(said.find("hunter2"), std::string::npos) << said;
}

// On the loopback without a token: only this machine's own names are answered.
TEST_F(LinePageTest, WithoutATokenOnlyTheLoopbackIsAnswered) {
  ASSERT_EQ(Cli({"records", "--migrate", "--records", (work / "records.sqlite").string()}).status, 0);
  const std::string address = StartLine({});
  ASSERT_NE(address, "");
  httplib::Client client(address);
  for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
           {"127.0.0.1", 200}, {"localhost:8080", 200}, {"[::1]:8080", 200}, {"records.example.com", 403}}) {
    httplib::Result res = client.Get("/api/line", httplib::Headers{{"Host", host}});
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, status) << host;
  }
  httplib::Result page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
}

}  // namespace
}  // namespace vx
