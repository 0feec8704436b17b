// The console's HTTP/1.1 server. One thread reads every connection without blocking, under
// deadlines and size limits, so that a slow or idle client costs a buffer, never a worker;
// only whole requests go to the workers. Past the connection caps the oldest connection that
// is not being answered is closed to make room, so a well-formed request always gets in.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace morvex::console {

struct HttpRequest {
  std::string method;
  std::string version;                         // "HTTP/1.1" or "HTTP/1.0"
  std::string path;                            // without the query
  std::map<std::string, std::string> params;   // the query, decoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::vector<std::string> matches;  // the route's groups, [0] the whole path
  std::string remoteAddress;

  bool HasParam(const std::string& name) const { return params.count(name) != 0; }
  std::string Param(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  std::string Header(const std::string& name) const;  // "" when absent
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  void SetContent(std::string content, const std::string& type) {
    body = std::move(content);
    contentType = type;
  }
  void SetHeader(const std::string& name, const std::string& value) {
    headers.emplace_back(name, value);
  }
};

struct HttpLimits {
  int workers = 8;
  int connections = 256;           // in all
  int connectionsPerClient = 64;   // per peer address
  size_t headerBytes = 16 * 1024;  // request line and headers
  int headerSeconds = 5;           // from a request's first byte to the end of its headers
  int idleSeconds = 5;             // a kept-alive connection with no new request
  int bodySeconds = 10;            // plus one second per kBodyBytesPerSecond
  int writeSeconds = 10;
  int requestsPerConnection = 200;
};

constexpr size_t kBodyBytesPerSecond = 512 * 1024;

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  // Called once the headers are in, before the body is read: false refuses the request with
  // the response it filled (the body is then never read, the connection closed).
  using Screen = std::function<bool(const HttpRequest&, HttpResponse&)>;
  // The largest body the request may carry, by its headers.
  using BodyLimit = std::function<size_t(const HttpRequest&)>;

  explicit HttpServer(const HttpLimits& limits = HttpLimits());
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  void SetScreen(Screen screen) { screen_ = std::move(screen); }
  void SetBodyLimit(BodyLimit limit) { bodyLimit_ = std::move(limit); }
  // Sent with every answer.
  void SetDefaultHeaders(std::vector<std::pair<std::string, std::string>> headers) {
    defaultHeaders_ = std::move(headers);
  }
  // Called when a handler throws; fills the answer.
  void SetFailureHandler(std::function<void(const std::string& what, HttpResponse&)> handler) {
    onFailure_ = std::move(handler);
  }

  // Binds and listens on address:port (0: any free port); "" and *boundPort, or why not.
  std::string Listen(const std::string& address, int port, int* boundPort);
  // Serves until Stop; then closes every connection after the answers in progress.
  void Run();
  // From any thread or after a signal's wait.
  void Stop();

  // Fills the answer for a whole request (routing, the screen, failures); for tests.
  void Answer(HttpRequest& request, HttpResponse& response) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  struct Connection;
  class Loop;

  HttpLimits limits_;
  std::vector<Route> routes_;
  Screen screen_;
  BodyLimit bodyLimit_;
  std::vector<std::pair<std::string, std::string>> defaultHeaders_;
  std::function<void(const std::string&, HttpResponse&)> onFailure_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::atomic<bool> stopped_{false};
  friend class Loop;
};

// Parses "GET /path?a=b HTTP/1.1" and the header lines that follow; false for anything else.
bool ParseRequestHead(const std::string& head, HttpRequest* request);
// %41 and '+' decoded; false for a bad escape.
bool DecodeUrlPart(const std::string& text, std::string* decoded);
// The full answer, status line to body.
std::string FormatResponse(const HttpResponse& response, bool keepAlive,
                           const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace morvex::console
