#include "platform/HttpSession.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/unit/platform/HttpFixture.h"

namespace velk {
namespace {

using test::TlsTestServer;
using namespace std::chrono_literals;

TEST_F(HttpSessionTest, TellsResponseThenDataThenCompletion) {
  _server.setResponse({.status = 200, .body = "hello", .headers = {{"X-One", "1"}}});
  const auto& outcome = fetch(request("/path?query=1"));
  EXPECT_FALSE(outcome.error);
  ASSERT_NE(outcome.response, nullptr);
  EXPECT_EQ(outcome.response->statusCode, 200);
  ASSERT_NE(outcome.response->header("x-one"), nullptr);
  EXPECT_EQ(*outcome.response->header("x-one"), "1");
  EXPECT_EQ(outcome.body, "hello");
  EXPECT_EQ(_delegate->events, (std::vector<std::string>{"task response", "task data", "task completed"}));
  ASSERT_EQ(_server.requests().size(), 1u);
  EXPECT_EQ(_server.requests()[0].method, "GET");
  EXPECT_EQ(_server.requests()[0].target, "/path?query=1");
  EXPECT_EQ(_server.requests()[0].header("User-Agent"), nullptr);
}

TEST_F(HttpSessionTest, AnErrorStatusIsNoError) {
  _server.setResponse({.status = 503});
  const auto& outcome = fetch(request());
  EXPECT_FALSE(outcome.error);
  ASSERT_NE(outcome.response, nullptr);
  EXPECT_EQ(outcome.response->statusCode, 503);
}

TEST_F(HttpSessionTest, PostsTheBodyAsItIs) {
  auto post = request("/post");
  post.method = "POST";
  std::string body(300'000, 'x');
  body[5] = '\0';
  post.body = std::make_shared<const std::string>(body);
  post.setHeader("Content-Type", "application/json");
  post.setHeader("Content-Length", "1");
  EXPECT_FALSE(fetch(std::move(post)).error);
  ASSERT_EQ(_server.requests().size(), 1u);
  const auto received = _server.requests()[0];
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.body, body);
  EXPECT_EQ(*received.header("Content-Type"), "application/json");
  EXPECT_EQ(received.header("Expect"), nullptr);
  EXPECT_EQ(_delegate->sent, 300'000);
  EXPECT_EQ(_delegate->toSend, 300'000);
}

TEST_F(HttpSessionTest, PostsWithoutBodyAndContentType) {
  auto post = request();
  post.method = "POST";
  EXPECT_FALSE(fetch(std::move(post)).error);
  const auto received = _server.requests().at(0);
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(*received.header("Content-Length"), "0");
  EXPECT_EQ(received.header("Content-Type"), nullptr);
}

TEST_F(HttpSessionTest, HeaderValuesLoseControlCharactersAndMayBeEmpty) {
  auto get = request();
  get.headers = {{"X-Evil", "a\r\nX-Injected: 1\tb\x7f"}, {"X-Empty", ""}, {"X-Blank", " \n "}, {"X-Order", "last"}};
  EXPECT_FALSE(fetch(std::move(get)).error);
  const auto received = _server.requests().at(0);
  EXPECT_EQ(*received.header("X-Evil"), "aX-Injected: 1b");
  EXPECT_EQ(received.header("X-Injected"), nullptr);
  ASSERT_NE(received.header("X-Empty"), nullptr);
  EXPECT_EQ(*received.header("X-Empty"), "");
  ASSERT_NE(received.header("X-Blank"), nullptr);
  EXPECT_EQ(*received.header("X-Blank"), "");
  EXPECT_EQ(*received.header("X-Order"), "last");
}

TEST_F(HttpSessionTest, RefusesAServerOfAnUnknownAuthority) {
  trust("");
  const auto& outcome = fetch(request("/secret?token=1"));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain, kHttpErrorDomain);
  EXPECT_EQ(outcome.error->code, 60);
  EXPECT_NE(outcome.error->description.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(outcome.error->description.find("token"), std::string::npos);
  EXPECT_EQ(outcome.response, nullptr);
  EXPECT_TRUE(_server.requests().empty());
}

TEST_F(HttpSessionTest, RefusesACertificateOfAnotherName) {
  auto get = request();
  // A name that resolves to loopback without a name server, and that the certificate does not hold.
  get.url = "https://other.localhost:" + std::to_string(_server.port()) + "/";
  const auto& outcome = fetch(std::move(get));
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(_server.requests().empty());
}

TEST_F(HttpSessionTest, DoesNotFollowRedirects) {
  _server.setResponse({.status = 302, .headers = {{"Location", _server.url("/elsewhere")}}});
  const auto& outcome = fetch(request("/first"));
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.response->statusCode, 302);
  EXPECT_EQ(_server.requests().size(), 1u);
}

TEST_F(HttpSessionTest, RequestsOfSeveralSessionsReuseOneConnection) {
  EXPECT_FALSE(fetch(request("/1")).error);
  EXPECT_FALSE(fetch(request("/2")).error);
  makeSession({});
  EXPECT_FALSE(fetch(request("/3")).error);
  EXPECT_EQ(_server.requests().size(), 3u);
  EXPECT_EQ(_server.connectionCount(), 1);
}

TEST_F(HttpSessionTest, AConnectionThatWasClosedIsReplaced) {
  EXPECT_FALSE(fetch(request("/1")).error);
  _server.closeConnections();
  auto post = request("/2");
  post.method = "POST";
  post.body = std::make_shared<const std::string>("body");
  EXPECT_FALSE(fetch(std::move(post)).error);
  EXPECT_EQ(_server.connectionCount(), 2);
}

TEST_F(HttpSessionTest, TasksFinishBeforeTheSessionIsInvalid) {
  _server.setResponse({.body = "late", .delay = 100ms});
  start(request(), "first");
  start(request(), "second");
  _session->finishTasksAndInvalidate();
  EXPECT_FALSE(_session->makeDataTask(request()));
  ASSERT_TRUE(_queue->runUntil([&] { return _delegate->invalid; }));
  EXPECT_EQ(_delegate->completed, 2);
  EXPECT_EQ(_delegate->events.back(), "invalid");
  EXPECT_FALSE(_delegate->outcomes["first"].error);
  EXPECT_EQ(_delegate->outcomes["second"].body, "late");
}

TEST_F(HttpSessionTest, AnInvalidSessionDropsItsDelegate) {
  _session->finishTasksAndInvalidate();
  _session->finishTasksAndInvalidate();
  ASSERT_TRUE(_queue->runUntil([&] { return _delegate->invalid; }));
  _queue->runPending();
  EXPECT_EQ(_delegate.use_count(), 1);
  EXPECT_EQ(_delegate->events.size(), 1u);
}

TEST_F(HttpSessionTest, ATaskThatWasNeverStartedDoesNotHoldTheSession) {
  auto task = _session->makeDataTask(request());
  ASSERT_TRUE(task);
  _session->finishTasksAndInvalidate();
  EXPECT_EQ(_queue->pending(), 0u);
  task->reset();
  EXPECT_TRUE(_queue->runUntil([&] { return _delegate->invalid; }));
}

TEST_F(HttpSessionTest, TheEndOfTheServiceEndsRunningTasksOnce) {
  _server.setResponse({.silent = true});
  start(request(), "running");
  ASSERT_TRUE(_server.waitForRequests(1));
  auto later = _session->makeDataTask(request());
  ASSERT_TRUE(later);
  (*later)->setTaskDescription("later");
  _service.reset();
  (*later)->resume();
  ASSERT_TRUE(waitForCompletions(2));
  _queue->runPending();
  for (const auto* name : {"running", "later"}) {
    EXPECT_EQ(_delegate->outcomes[name].completions, 1);
    ASSERT_TRUE(_delegate->outcomes[name].error);
    EXPECT_NE(_delegate->outcomes[name].error->description.find("ended"), std::string::npos);
  }
}

TEST_F(HttpSessionTest, ManyTasksAtOnceAllEnd) {
  _server.setHandler(
      [](const TlsTestServer::Request& received) { return TlsTestServer::Response{.body = received.target}; });
  for (int i = 0; i < 100; ++i) start(request("/" + std::to_string(i)), std::to_string(i));
  ASSERT_TRUE(waitForCompletions(100));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(_delegate->outcomes[std::to_string(i)].body, "/" + std::to_string(i));
  EXPECT_LE(_server.connectionCount(), 8);
}

TEST_F(HttpSessionTest, ASlowDelegateHoldsTheTransferUp) {
  const std::string body(8 * 1024 * 1024, 'x');
  _server.setResponse({.body = body});
  start(request());
  ASSERT_TRUE(_queue->runUntil([&] { return !_delegate->events.empty(); }));
  ASSERT_TRUE(_server.waitForRequests(1));
  // Nobody takes the data: what is handed over stays within the bound, however long that lasts.
  EXPECT_LE(_queue->pending() * 16384, 512u * 1024);
  ASSERT_TRUE(waitForCompletions(1));
  EXPECT_FALSE(_delegate->outcomes["task"].error);
  EXPECT_EQ(_delegate->outcomes["task"].body.size(), body.size());
  EXPECT_LE(_delegate->largestData, 16384u);
}

TEST_F(HttpSessionTest, OnlyHttpsIsSpokenUnlessAllowed) {
  TlsTestServer plain(false);
  auto get = request();
  get.url = plain.url();
  const auto refused = _session->makeDataTask(get);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().description.find("https"), std::string::npos);
  get.requiresHttps = false;
  EXPECT_FALSE(fetch(get).error);
  EXPECT_EQ(plain.requests().size(), 1u);
}

TEST_F(HttpSessionTest, RefusesWhatIsNoHttpAddress) {
  for (const auto* url : {"", "file:///etc/passwd", "ftp://host/", "gopher://host/", "https://", "not an address",
                          "/path", "https://host:port/", "https://a b/"}) {
    auto get = request();
    get.requiresHttps = false;
    get.url = url;
    EXPECT_FALSE(_session->makeDataTask(get)) << url;
  }
}

TEST_F(HttpSessionTest, ARefusalNamesHostAndCauseAndNothingThatIsSecret) {
  const std::pair<const char*, const char*> expected[] = {
      {"https://user:secret@host:port/path?secret=1", "host:port: the address is malformed: "},
      {"https://host name/?secret", "host name: the address is malformed: "},
      {"ftp://host/?secret", "host: addresses of the form \"ftp:\" are not spoken"},
      {"http://host/?secret", "host: only https may be used"},
  };
  for (const auto& [url, text] : expected) {
    auto post = request();
    post.url = url;
    const auto task = _session->makeDataTask(std::move(post));
    ASSERT_FALSE(task) << url;
    EXPECT_EQ(task.error().description.substr(0, std::string(text).size()), text);
    EXPECT_EQ(task.error().description.find("secret"), std::string::npos) << task.error().description;
    EXPECT_NE(task.error().code, kHttpSessionInvalidatedCode);
  }
  _session->finishTasksAndInvalidate();
  EXPECT_EQ(_session->makeDataTask(request()).error().code, kHttpSessionInvalidatedCode);
}

TEST_F(HttpSessionTest, RefusesNamesOfHeadersAndMethodsThatAreNone) {
  auto get = request();
  get.headers = {{"Bad\r\nName", "1"}};
  EXPECT_FALSE(_session->makeDataTask(get));
  get.headers = {{"", "1"}};
  EXPECT_FALSE(_session->makeDataTask(get));
  get.headers.clear();
  get.method = "GET / HTTP/1.1\r\n";
  EXPECT_FALSE(_session->makeDataTask(get));
}

TEST_F(HttpSessionTest, UploadsAFileThatIsRemovedAtOnce) {
  std::string path = testing::TempDir() + "velk-upload-XXXXXX";
  ::close(::mkstemp(path.data()));
  const std::string contents(100'000, 'u');
  std::ofstream(path) << contents;
  auto post = request();
  post.method = "POST";
  auto task = _session->makeUploadTask(post, path);
  ::unlink(path.c_str());
  ASSERT_TRUE(task);
  (*task)->setTaskDescription("task");
  (*task)->resume();
  ASSERT_TRUE(waitForCompletions(1));
  EXPECT_FALSE(_delegate->outcomes["task"].error);
  EXPECT_EQ(_server.requests().at(0).body, contents);
  EXPECT_FALSE(_session->makeUploadTask(post, path));
  EXPECT_FALSE(_session->makeUploadTask(post, "/dev/null"));
}

TEST(HttpResponseTest, GivesTheLastHeaderOfAName) {
  HttpResponse response;
  response.headers = {{"a", "1"}, {"A", "2"}, {"b", "3"}};
  EXPECT_EQ(*response.header("a"), "2");
  EXPECT_EQ(response.header("c"), nullptr);
}

TEST(HttpRequestTest, SetsAHeaderInItsPlace) {
  HttpRequest request;
  request.setHeader("A", "1");
  request.setHeader("B", "2");
  request.setHeader("a", "3");
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>("A", "3")));
}

}  // namespace
}  // namespace velk
