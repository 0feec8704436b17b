// The console's own pure parts: who may call it, how it reads requests and their values,
// reading the library's trace text, and the PNG it saves.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "access_guard.h"
#include "console_options.h"
#include "http_server.h"
#include "job_runner.h"
#include "module_session.h"
#include "png_image.h"
#include "request_values.h"
#include "status_texts.h"
#include "traffic_log.h"

namespace morvex::console {
namespace {

// Two hex digits stand for one byte, hence twice kTokenBytes characters. Comparing two tokens
// catches a generator that returns a constant.
TEST(AccessGuard, TokensAreLongRandomHex) {
  const std::string a = NewToken(), b = NewToken();
  EXPECT_EQ(a.size(), 2u * kTokenBytes);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(AccessGuard, RefusesAnythingButOurOwnPageWithTheToken) {
  const AccessRules rules{"secret", HostsFor("127.0.0.1", 8127)};
  struct Case {
    const char* name;
    RequestCredentials request;
    bool allowed;
  };
  // Each refused row breaks one condition. The wrong token differs just in the case of its last
  // letter and the prefix is one letter short, so a comparison that ignores case or stops at the
  // shorter text fails here. A request without an origin passes, but one whose origin is the text
  // "null" does not.
  const Case cases[] = {
      {"own page", {"secret", "127.0.0.1:8127", "http://127.0.0.1:8127", true}, true},
      {"localhost, no origin", {"secret", "localhost:8127", "", false}, true},
      {"no token", {"", "127.0.0.1:8127", "", false}, false},
      {"wrong token", {"secreT", "127.0.0.1:8127", "", false}, false},
      {"token prefix", {"secre", "127.0.0.1:8127", "", false}, false},
      {"rebound host name", {"secret", "evil.example:8127", "", false}, false},
      {"other port", {"secret", "127.0.0.1:8128", "", false}, false},
      {"other site", {"secret", "127.0.0.1:8127", "http://evil.example", true}, false},
      {"null origin", {"secret", "127.0.0.1:8127", "null", true}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RefusalOf(rules, c.request).empty(), c.allowed) << c.name;
  // Both tokens are empty here and would compare equal, so a plain comparison is not enough to
  // refuse.
  EXPECT_FALSE(RefusalOf({"", HostsFor("127.0.0.1", 1)}, {"", "127.0.0.1:1", "", false}).empty())
      << "a console without a token lets nobody in";
  // An IPv6 address needs brackets before the port. The loopback address also answers to
  // localhost; the LAN address on the next line does not.
  EXPECT_EQ(HostsFor("::1", 80), (std::vector<std::string>{"[::1]:80", "localhost:80"}));
  EXPECT_EQ(HostsFor("192.168.1.5", 80), (std::vector<std::string>{"192.168.1.5:80"}));
}

// The trace text as the library writes it on Linux: the first line (with the length
// caption in code page 936 or UTF-8), the hex line, and the newline that ends each packet.
TEST(TraceParser, TakesPacketsInAnySplitAndPassesOtherText) {
  const std::string stream =
      "iSendData,\xB3\xA4\xB6\xC8=12\r\nEF 01 FF FF FF FF 01 00 03 01 00 05 \n"
      "a warning of someone else\n"
      "iGetData,\xE9\x95\xBF\xE5\xBA\xA6=12\r\nEF 01 FF FF FF FF 07 00 03 00 00 0A \n"
      "iSendData,\xB3\xA4\xB6\xC8=16\r\nEF 01 FF FF FF FF 01 00 07 13 ** ** ** ** ** ** \n"
      "iGetData,\xB3\xA4\xB6\xC8=0\r\n\n";
  // The whole stream at once, then one byte at a time, then 7 bytes, which cuts through labels,
  // captions and hex. Feed must give the same four packets each time, so the parser has to carry
  // unfinished lines between calls.
  for (size_t chunk : {stream.size(), size_t{1}, size_t{7}}) {
    TraceParser parser;
    std::vector<TracedPacket> packets;
    std::string other;
    for (size_t at = 0; at < stream.size(); at += chunk)
      parser.Feed(stream.data() + at, std::min(chunk, stream.size() - at), &packets, &other);
    ASSERT_EQ(packets.size(), 4u) << chunk;
    EXPECT_TRUE(packets[0].sent);
    EXPECT_EQ(packets[0].label, "iSendData");
    EXPECT_EQ(packets[0].length, 12);
    EXPECT_EQ(packets[0].hex, "EF 01 FF FF FF FF 01 00 03 01 00 05");
    EXPECT_FALSE(packets[1].sent);
    EXPECT_EQ(packets[1].hex, "EF 01 FF FF FF FF 07 00 03 00 00 0A");
    EXPECT_EQ(packets[2].hex, "EF 01 FF FF FF FF 01 00 07 13 ** ** ** ** ** **");
    EXPECT_EQ(packets[3].length, 0);
    EXPECT_EQ(packets[3].hex, "");
    EXPECT_EQ(other, "a warning of someone else\n");
  }
}

TEST(TrafficLog, KeepsTheLastPacketsNumbered) {
  TrafficLog log;
  for (size_t i = 0; i < TrafficLog::kKeptPackets + 5; ++i)
    log.Add({TracedPacket{}});
  EXPECT_EQ(log.Last(), TrafficLog::kKeptPackets + 5);
  const auto all = log.After(0, 100000);
  ASSERT_EQ(all.size(), TrafficLog::kKeptPackets);
  // 2005 packets went in and 2000 stay, so numbers 1 to 5 are gone and 6 is the oldest.
  EXPECT_EQ(all.front().number, 6u);
  const auto tail = log.After(log.Last() - 2, 10);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[1].number, log.Last());
}

// The stored blocks split at 65535 bytes: a 256 x 288 image needs two.
TEST(GreyPng, HeaderAndStoredRowsOfATallImage) {
  const int width = 256, height = 288;
  std::vector<unsigned char> pixels(width * height);
  // Every pixel holds its row number, so a wrong row offset shows in the value. From row 256 on
  // the byte wraps: row 287 holds 31.
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<unsigned char>(i / width);
  const std::string png = EncodeGreyPng(pixels.data(), width, height);
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The IHDR data starts at 16, after the 8-byte signature, a 4-byte length and the 4-byte type.
  // Width 256 is 00 00 01 00, so its third byte is 1.
  EXPECT_EQ(static_cast<unsigned char>(png[16 + 2]), 1);  // width 256, high bytes first
  EXPECT_EQ(static_cast<unsigned char>(png[24]), 8);      // bit depth
  EXPECT_EQ(static_cast<unsigned char>(png[25]), 0);      // greyscale
  const size_t data = png.find("IDAT") + 4;
  // zlib header, then the first stored block (not final) of 65535 bytes: filter 0, row 0.
  EXPECT_EQ(static_cast<unsigned char>(png[data]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(png[data + 2]), 0);
  EXPECT_EQ(static_cast<unsigned char>(png[data + 3]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(png[data + 4]), 0xFF);
  // Offset 7 follows 2 zlib bytes and a 5-byte block header. A row takes 257 bytes with its filter
  // byte, so row 1's first pixel lies 257 after row 0's at offset 8.
  EXPECT_EQ(png[data + 7], 0);                                    // row 0's filter byte
  EXPECT_EQ(static_cast<unsigned char>(png[data + 8 + 257]), 1);  // row 1's first pixel
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
  const size_t rawBytes = static_cast<size_t>(height) * (width + 1);
  // The raw data is 288 x 257 = 74016 bytes. Around it come the signature (8), IHDR (25), 12 bytes
  // of chunk framing, 2 of zlib header, 5 for each of two blocks, a 4-byte checksum and IEND (12):
  // 74089 in all.
  EXPECT_EQ(png.size(), 8 + 25 + (12 + 2 + rawBytes + 2 * 5 + 4) + 12);
}

// One operation at a time: a second one is told what runs, and the module is free again
// when the lease ends, also when it went on to a job.
TEST(ModuleSession, OneOperationAtATime) {
  ModuleSession session;
  std::string busy;
  Lease first = session.TryBegin("an enrolment", &busy);
  ASSERT_TRUE(first.Held());
  Lease second = session.TryBegin("a capture", &busy);
  EXPECT_FALSE(second.Held());
  EXPECT_EQ(busy, "an enrolment");
  EXPECT_EQ(session.View().busyWith, "an enrolment");
  JobRunner jobs;
  jobs.Start("enrol", std::move(first), [](JobContext& job) {
    job.Step("Place a finger on the sensor");
    return nlohmann::json{{"result", job.Ask("again?")}};
  });
  EXPECT_FALSE(session.TryBegin("a capture", &busy).Held()) << "the job holds the module";
  // Answer is accepted while a question waits, so the test polls until the job has asked.
  while (!jobs.View().contains("question"))
    std::this_thread::yield();
  EXPECT_EQ(jobs.View()["step"], "Place a finger on the sensor");
  EXPECT_TRUE(jobs.Answer(true));
  while (jobs.View()["running"] == true)
    std::this_thread::yield();
  EXPECT_EQ(jobs.View()["outcome"]["result"], true);
  // The lease moved into the job, so the module is free once the job is over.
  EXPECT_EQ(session.View().busyWith, "");
  EXPECT_TRUE(session.TryBegin("a capture", &busy).Held());
  EXPECT_FALSE(jobs.Answer(true)) << "no question waits any more";
}

TEST(StatusTexts, GbkBecomesUtf8) {
  EXPECT_EQ(GbkToUtf8("\xB3\xA4\xB6\xC8"), "\xE9\x95\xBF\xE5\xBA\xA6");
  EXPECT_EQ(GbkToUtf8("plain"), "plain");
  EXPECT_EQ(GbkToUtf8("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(StatusTexts, BothLanguagesForEveryCode) {
  const StatusTexts texts = ReadStatusTexts();
  // From -9 to 255 inclusive that is 265 entries.
  EXPECT_EQ(texts.english.size(), static_cast<size_t>(kHighestStatus - kLowestStatus + 1));
  EXPECT_EQ(texts.chinese.size(), texts.english.size());
  EXPECT_NE(texts.English(0), "");
  // Differing texts for status 0 show that the locale switch took effect.
  EXPECT_NE(texts.chinese.at(0), texts.English(0));
}

TEST(BodyFields, IntegersOnlyWithinTheirRange) {
  struct Case {
    const char* body;
    long long wanted;  // -1: refused
  };
  const Case cases[] = {
      {R"({"n": 0})", 0},
      {R"({"n": 65535})", 65535},
      {R"({"n": 65536})", -1},
      {R"({"n": 4294967296})", -1},
      {R"({"n": 18446744073709551615})", -1},
      {R"({"n": -3})", -1},
      {R"({"n": 3.9})", -1},
      {R"({"n": 3.0})", -1},
      {R"({"n": "3"})", -1},
      {R"({"n": true})", -1},
      {R"({"n": [3]})", -1},
      {R"({"n": null})", 7},
      {R"({})", 7},
  };
  for (const Case& c : cases) {
    const nlohmann::json body = nlohmann::json::parse(c.body);
    BodyFields fields(body);
    const long long value = fields.Integer("n", 0, 65535, 7);
    if (c.wanted < 0) {
      EXPECT_EQ(fields.Problem(), "n must be an integer from 0 to 65535") << c.body;
      EXPECT_EQ(fields.Field(), "n") << c.body;
    } else {
      EXPECT_EQ(fields.Problem(), "") << c.body;
      EXPECT_EQ(value, c.wanted) << c.body;
    }
  }
}

TEST(BodyFields, BooleansAndTextsAsTheyAreAndTheFirstProblemKept) {
  const nlohmann::json body =
      nlohmann::json::parse(R"({"yes": true, "one": 1, "text": "abc", "long": "abcdefghi"})");
  BodyFields fields(body);
  EXPECT_TRUE(fields.Boolean("yes", false));
  EXPECT_EQ(fields.Text("text", "", 8), "abc");
  EXPECT_EQ(fields.Problem(), "");
  EXPECT_FALSE(fields.Boolean("one", false));
  EXPECT_EQ(fields.Text("long", "x", 8), "x");
  EXPECT_EQ(fields.Field(), "one");
  EXPECT_EQ(fields.Problem(), "one must be true or false");
}

TEST(JsonShape, SizeAndNestingBeforeParsing) {
  EXPECT_EQ(JsonShapeProblem(R"({"a": [[1], {"b": 2}]})"), "");
  EXPECT_EQ(JsonShapeProblem(std::string(8, '[') + std::string(8, ']')), "");
  EXPECT_EQ(JsonShapeProblem(std::string(9, '[')), "the body nests deeper than 8 levels");
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_EQ(JsonShapeProblem(R"({"a": "[[[[[[[[[[\"[[[["})"), "");
  EXPECT_NE(JsonShapeProblem(std::string(kLargestJsonBody + 1, ' ')), "");
}

TEST(HttpRequestHead, RequestLineQueryAndHeaders) {
  HttpRequest request;
  ASSERT_TRUE(ParseRequestHead(
      "POST /api/x?token=a%20b&force=1&empty HTTP/1.1\r\nHost: h:1\r\nContent-Type:  "
      "application/json \r\n",
      &request));
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/x");
  EXPECT_EQ(request.Param("token"), "a b");
  EXPECT_EQ(request.Param("force"), "1");
  EXPECT_TRUE(request.HasParam("empty"));
  EXPECT_EQ(request.Header("content-type"), "application/json");
  EXPECT_EQ(request.Header("HOST"), "h:1");
  const char* refused[] = {
      "GET /x HTTP/2\r\n",
      "GET x HTTP/1.1\r\n",
      "GET /x?a=%zz HTTP/1.1\r\n",
      "GET /x?a=%4 HTTP/1.1\r\n",
      "GET /x HTTP/1.1\r\nNo colon\r\n",
      "GET /x HTTP/1.1\r\nHost: a\r\n folded\r\n",
      "GET /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n",
  };
  for (const char* head : refused) {
    HttpRequest other;
    EXPECT_FALSE(ParseRequestHead(head, &other)) << head;
  }
}

TEST(HttpServer, RoutesByPathAndMethodAndCatchesFailures) {
  HttpServer server;
  server.Get(R"(/a/(\d+))", [](const HttpRequest& request, HttpResponse& response) {
    response.SetContent("slot " + request.matches[1], "text/plain");
  });
  server.Post("/throw", [](const HttpRequest&, HttpResponse&) { throw std::runtime_error("no"); });
  const struct {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {{"GET", "/a/12", 200, "slot 12"},
               {"POST", "/a/12", 405, nullptr},
               {"GET", "/a/x", 404, nullptr},
               {"POST", "/throw", 500, nullptr}};
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.path = c.path;
    HttpResponse response;
    server.Answer(request, response);
    EXPECT_EQ(response.status, c.status) << c.path;
    if (c.body != nullptr) {
      EXPECT_EQ(response.body, c.body);
    }
  }
  HttpResponse response;
  response.SetContent("{}", "application/json");
  const std::string text = FormatResponse(response, false, {{"Cache-Control", "no-store"}});
  EXPECT_EQ(text,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\nCache-Control: no-store\r\n\r\n{}");
}

TEST(ConsoleOptions, WarnsOnlyOffLoopback) {
  EXPECT_EQ(ListenWarning("127.0.0.1"), "");
  EXPECT_EQ(ListenWarning("127.3.0.1"), "");
  EXPECT_EQ(ListenWarning("::1"), "");
  EXPECT_NE(ListenWarning("192.168.1.5").find("in the clear"), std::string::npos);
  EXPECT_NE(ListenWarning("fe80::1").find("in the clear"), std::string::npos);
}

}  // namespace
}  // namespace morvex::console
