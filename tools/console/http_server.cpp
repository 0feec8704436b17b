#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace morvex::console {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;
constexpr int kLongestPollMs = 1000;
constexpr char kHeadEnd[] = "\r\n\r\n";

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const char* Reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

HttpResponse ErrorResponse(int status, const std::string& error) {
  HttpResponse response;
  response.status = status;
  std::string escaped;
  for (char c : error)
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) escaped.push_back(c);
  response.SetContent("{\"error\":\"" + escaped + "\"}", "application/json; charset=utf-8");
  return response;
}

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string PeerOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                sizeof text);
  else if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                sizeof text);
  return text;
}

// Writes everything before the deadline; false when the peer left or is too slow.
bool WriteAll(int fd, const std::string& data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t count =
        ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      sent += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, POLLOUT, 0};
    ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, kLongestPollMs)));
  }
  return true;
}

bool WantsKeepAlive(const HttpRequest& request, bool http11) {
  const std::string connection = Lower(request.Header("connection"));
  if (connection.find("close") != std::string::npos) return false;
  return http11 || connection.find("keep-alive") != std::string::npos;
}

}  // namespace

std::string HttpRequest::Param(const std::string& name) const {
  const auto found = params.find(name);
  return found == params.end() ? "" : found->second;
}

bool HttpRequest::HasHeader(const std::string& name) const {
  return headers.count(Lower(name)) != 0;
}

std::string HttpRequest::Header(const std::string& name) const {
  const auto found = headers.find(Lower(name));
  return found == headers.end() ? "" : found->second;
}

bool DecodeUrlPart(const std::string& text, std::string* decoded) {
  decoded->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded->push_back(' ');
    } else if (text[i] == '%') {
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        return false;
      decoded->push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded->push_back(text[i]);
    }
  }
  return true;
}

bool ParseRequestHead(const std::string& head, HttpRequest* request) {
  size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const size_t firstSpace = line.find(' ');
  const size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string::npos || lastSpace == firstSpace) return false;
  request->method = line.substr(0, firstSpace);
  request->version = line.substr(lastSpace + 1);
  const std::string target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  if (request->version != "HTTP/1.1" && request->version != "HTTP/1.0") return false;
  if (target.empty() || target[0] != '/' || target.find(' ') != std::string::npos) return false;
  const size_t question = target.find('?');
  request->path = target.substr(0, question);
  if (question != std::string::npos) {
    const std::string query = target.substr(question + 1);
    size_t at = 0;
    while (at <= query.size()) {
      size_t end = query.find('&', at);
      if (end == std::string::npos) end = query.size();
      const std::string pair = query.substr(at, end - at);
      if (!pair.empty()) {
        const size_t equals = pair.find('=');
        std::string name, value;
        if (!DecodeUrlPart(pair.substr(0, equals), &name)) return false;
        if (equals != std::string::npos && !DecodeUrlPart(pair.substr(equals + 1), &value))
          return false;
        request->params[name] = value;
      }
      at = end + 1;
    }
  }
  request->headers.clear();
  while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string header = head.substr(start, lineEnd - start);
    if (header.empty()) break;
    const size_t colon = header.find(':');
    // A folded line or a name with spaces is not a header.
    if (colon == std::string::npos || colon == 0 || header[0] == ' ' || header[0] == '\t' ||
        header.find_first_of(" \t") < colon)
      return false;
    const std::string name = Lower(header.substr(0, colon));
    const std::string value = Trim(header.substr(colon + 1));
    // Two lengths could make two servers read two different requests: refuse them.
    if (name == "content-length" && request->headers.count(name) != 0) return false;
    request->headers[name] = value;
  }
  return true;
}

std::string FormatResponse(const HttpResponse& response, bool keepAlive,
                           const std::vector<std::pair<std::string, std::string>>& extra) {
  std::string text =
      "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
  if (!response.contentType.empty()) text += "Content-Type: " + response.contentType + "\r\n";
  text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  text += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  for (const auto& header : extra)
    text += header.first + ": " + header.second + "\r\n";
  for (const auto& header : response.headers)
    text += header.first + ": " + header.second + "\r\n";
  text += "\r\n";
  text += response.body;
  return text;
}

// ---- The connection loop ----------------------------------------------------------------------

struct HttpServer::Connection {
  int fd = -1;
  std::string peer;
  std::string buffer;
  bool haveHead = false;
  bool http11 = true;
  size_t headBytes = 0;
  size_t bodyBytes = 0;
  bool processing = false;  // a worker owns it
  int answered = 0;
  uint64_t since = 0;  // orders connections for eviction: the oldest wait goes first
  Clock::time_point deadline;
  HttpRequest request;
  // Set when the answer is decided before the body (a refusal): sent, then closed.
  bool refused = false;
  HttpResponse refusal;
};

class HttpServer::Loop {
 public:
  explicit Loop(HttpServer* server) : server_(server) {}

  void Run();

 private:
  using Entry = std::shared_ptr<Connection>;

  void Wake() {
    const char byte = 1;
    (void)!::write(server_->wakeFds_[1], &byte, 1);
  }
  void Accept();
  Entry OldestWaiting(const std::string* peer, int* count);
  bool MakeRoom(const std::string& peer);
  void Close(const Entry& connection);
  void Receive(const Entry& connection);
  void Advance(const Entry& connection);
  void Refuse(const Entry& connection, HttpResponse response);
  void Dispatch(const Entry& connection);
  void Work();
  void TakeReturned();

  bool Running() const { return !server_->stopped_; }

  HttpServer* server_;
  std::list<Entry> connections_;
  uint64_t counter_ = 0;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Entry> work_;
  std::deque<Entry> returned_;
  bool stopping_ = false;
};

void HttpServer::Loop::Close(const Entry& connection) {
  if (connection->fd >= 0) ::close(connection->fd);
  connection->fd = -1;
  connections_.remove(connection);
}

// The connection of `peer` (of anyone when null) that has waited longest without a worker
// answering it; *count: that peer's (or everyone's) connections.
HttpServer::Loop::Entry HttpServer::Loop::OldestWaiting(const std::string* peer, int* count) {
  Entry oldest;
  *count = 0;
  for (const Entry& connection : connections_) {
    if (peer != nullptr && connection->peer != *peer) continue;
    ++*count;
    if (!connection->processing && (oldest == nullptr || connection->since < oldest->since))
      oldest = connection;
  }
  return oldest;
}

// Room for one more connection from `peer`: closes the client's or everyone's longest wait
// that no worker is answering; false when every connection is being answered.
bool HttpServer::Loop::MakeRoom(const std::string& peer) {
  const HttpLimits& limits = server_->limits_;
  int count = 0;
  Entry oldest = OldestWaiting(&peer, &count);
  if (count >= limits.connectionsPerClient) {
    if (oldest == nullptr) return false;
    Close(oldest);
  }
  oldest = OldestWaiting(nullptr, &count);
  if (count >= limits.connections) {
    if (oldest == nullptr) return false;
    Close(oldest);
  }
  return true;
}

void HttpServer::Loop::Accept() {
  for (;;) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(server_->listenFd_, reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the longest wait makes room, or the listener would stay ready
      // and the loop spin.
      int count = 0;
      const Entry oldest = OldestWaiting(nullptr, &count);
      if ((errno == EMFILE || errno == ENFILE) && oldest != nullptr) Close(oldest);
      return;
    }
    const std::string peer = PeerOf(address);
    if (!MakeRoom(peer)) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->peer = peer;
    connection->since = ++counter_;
    connection->deadline = Clock::now() + std::chrono::seconds(server_->limits_.idleSeconds);
    connection->request.remoteAddress = peer;
    connections_.push_back(connection);
  }
}

void HttpServer::Loop::Receive(const Entry& connection) {
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t count = ::recv(connection->fd, chunk, sizeof chunk, 0);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      Close(connection);
      return;
    }
    if (count < 0) break;
    const bool first = connection->buffer.empty() && !connection->haveHead;
    connection->buffer.append(chunk, static_cast<size_t>(count));
    if (first) {
      // A request that has just begun is the last to make room for another.
      connection->since = ++counter_;
      connection->deadline = Clock::now() + std::chrono::seconds(server_->limits_.headerSeconds);
    }
    // Never more than one request's worth in memory: the rest waits in the socket.
    const size_t most = connection->haveHead ? connection->headBytes + connection->bodyBytes
                                             : server_->limits_.headerBytes + 4;
    if (connection->buffer.size() >= most) break;
  }
  Advance(connection);
}

void HttpServer::Loop::Refuse(const Entry& connection, HttpResponse response) {
  connection->refused = true;
  connection->refusal = std::move(response);
  Dispatch(connection);
}

void HttpServer::Loop::Advance(const Entry& connection) {
  const HttpLimits& limits = server_->limits_;
  if (!connection->haveHead) {
    const size_t end = connection->buffer.find(kHeadEnd);
    if (end == std::string::npos) {
      if (connection->buffer.size() > limits.headerBytes)
        Refuse(connection, ErrorResponse(431, "the request's headers are too long"));
      return;
    }
    if (end + 4 > limits.headerBytes)
      return Refuse(connection, ErrorResponse(431, "the request's headers are too long"));
    HttpRequest& request = connection->request;
    request = HttpRequest();
    request.remoteAddress = connection->peer;
    if (!ParseRequestHead(connection->buffer.substr(0, end + 2), &request))
      return Refuse(connection, ErrorResponse(400, "not an HTTP request"));
    connection->http11 = request.version == "HTTP/1.1";
    connection->haveHead = true;
    connection->headBytes = end + 4;
    if (request.HasHeader("transfer-encoding"))
      return Refuse(connection, ErrorResponse(501, "send the body with a Content-Length"));
    const std::string length = request.Header("content-length");
    size_t bytes = 0;
    if (!length.empty()) {
      if (length.size() > 12 || length.find_first_not_of("0123456789") != std::string::npos)
        return Refuse(connection, ErrorResponse(400, "a bad Content-Length"));
      bytes = static_cast<size_t>(std::stoull(length));
    }
    HttpResponse refusal;
    if (server_->screen_ && !server_->screen_(request, refusal))
      return Refuse(connection, std::move(refusal));
    const size_t most = server_->bodyLimit_ ? server_->bodyLimit_(request) : 0;
    if (bytes > most)
      return Refuse(connection, ErrorResponse(413, "the body may hold at most " +
                                                       std::to_string(most) + " bytes here"));
    connection->bodyBytes = bytes;
    connection->deadline = Clock::now() + std::chrono::seconds(limits.bodySeconds) +
                           std::chrono::seconds(bytes / kBodyBytesPerSecond);
    if (bytes > 0 && Lower(request.Header("expect")) == "100-continue") {
      const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)!::send(connection->fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }
  if (connection->buffer.size() < connection->headBytes + connection->bodyBytes) return;
  connection->request.body =
      connection->buffer.substr(connection->headBytes, connection->bodyBytes);
  connection->buffer.erase(0, connection->headBytes + connection->bodyBytes);
  Dispatch(connection);
}

void HttpServer::Loop::Dispatch(const Entry& connection) {
  connection->processing = true;
  std::lock_guard<std::mutex> lock(mutex_);
  work_.push_back(connection);
  ready_.notify_one();
}

void HttpServer::Loop::Work() {
  for (;;) {
    Entry connection;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      if (work_.empty()) return;
      connection = work_.front();
      work_.pop_front();
    }
    HttpResponse response;
    if (connection->refused)
      response = connection->refusal;
    else
      server_->Answer(connection->request, response);
    const bool keepAlive = !connection->refused && Running() &&
                           WantsKeepAlive(connection->request, connection->http11) &&
                           ++connection->answered < server_->limits_.requestsPerConnection;
    const bool written =
        WriteAll(connection->fd, FormatResponse(response, keepAlive, server_->defaultHeaders_),
                 Clock::now() + std::chrono::seconds(server_->limits_.writeSeconds));
    if (!written || !keepAlive) ::shutdown(connection->fd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(mutex_);
    returned_.push_back(connection);
    Wake();
  }
}

void HttpServer::Loop::TakeReturned() {
  std::deque<Entry> returned;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    returned.swap(returned_);
  }
  for (const Entry& connection : returned) {
    connection->processing = false;
    if (connection->refused || !Running()) {
      Close(connection);
      continue;
    }
    connection->haveHead = false;
    connection->headBytes = connection->bodyBytes = 0;
    connection->request = HttpRequest();
    connection->since = ++counter_;
    connection->deadline =
        Clock::now() + std::chrono::seconds(connection->buffer.empty()
                                                ? server_->limits_.idleSeconds
                                                : server_->limits_.headerSeconds);
    // A pipelined request may be waiting in the buffer already.
    if (!connection->buffer.empty()) Advance(connection);
  }
}

void HttpServer::Loop::Run() {
  std::vector<std::thread> workers;
  for (int i = 0; i < server_->limits_.workers; ++i)
    workers.emplace_back([this] { Work(); });
  std::vector<pollfd> entries;
  std::vector<Entry> polled;
  while (Running()) {
    entries.assign({{server_->listenFd_, POLLIN, 0}, {server_->wakeFds_[0], POLLIN, 0}});
    polled.clear();
    const auto now = Clock::now();
    auto nearest = now + std::chrono::milliseconds(kLongestPollMs);
    for (const Entry& connection : connections_) {
      if (connection->processing) continue;
      entries.push_back({connection->fd, POLLIN, 0});
      polled.push_back(connection);
      nearest = std::min(nearest, connection->deadline);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - now).count();
    ::poll(entries.data(), entries.size(), static_cast<int>(std::max<long long>(wait, 0) + 1));
    if (entries[1].revents != 0) {
      char drain[64];
      while (::read(server_->wakeFds_[0], drain, sizeof drain) > 0) {
      }
      TakeReturned();
    }
    for (size_t i = 0; i < polled.size(); ++i)
      if (entries[i + 2].revents != 0 && polled[i]->fd >= 0 && !polled[i]->processing)
        Receive(polled[i]);
    // Past its deadline, a connection that is still being read is closed: an idle one after
    // idleSeconds, a slow request after its header or body time.
    const auto after = Clock::now();
    for (auto it = connections_.begin(); it != connections_.end();) {
      const Entry connection = *it++;
      if (!connection->processing && connection->deadline <= after) Close(connection);
    }
    if (entries[0].revents != 0) Accept();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
  }
  for (std::thread& worker : workers)
    worker.join();
  TakeReturned();
  while (!connections_.empty())
    Close(connections_.front());
}

// ---- The server ---------------------------------------------------------------------------------

HttpServer::HttpServer(const HttpLimits& limits) : limits_(limits) {}

HttpServer::~HttpServer() {
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int fd : wakeFds_)
    if (fd >= 0) ::close(fd);
}

void HttpServer::Get(const std::string& pattern, Handler handler) {
  routes_.push_back({"GET", std::regex(pattern), std::move(handler)});
}

void HttpServer::Post(const std::string& pattern, Handler handler) {
  routes_.push_back({"POST", std::regex(pattern), std::move(handler)});
}

std::string HttpServer::Listen(const std::string& address, int port, int* boundPort) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
    return "not an address: " + address;
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::freeaddrinfo(found);
    return std::string("no socket: ") + std::strerror(errno);
  }
  // SO_REUSEADDR only lets a restart bind past old connections in TIME_WAIT; a port that
  // another program serves stays refused (no SO_REUSEPORT: two consoles would share it).
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    ::freeaddrinfo(found);
    return reason;
  }
  ::freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  *boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                 : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  if (!SetNonBlocking(fd) || ::pipe2(wakeFds_, O_NONBLOCK | O_CLOEXEC) != 0) {
    ::close(fd);
    return std::string("cannot serve: ") + std::strerror(errno);
  }
  listenFd_ = fd;
  return "";
}

void HttpServer::Run() {
  Loop loop(this);
  loop.Run();
}

void HttpServer::Stop() {
  stopped_ = true;
  const char byte = 1;
  if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], &byte, 1);
}

void HttpServer::Answer(HttpRequest& request, HttpResponse& response) const {
  bool pathKnown = false;
  for (const Route& route : routes_) {
    std::smatch match;
    if (!std::regex_match(request.path, match, route.pattern)) continue;
    pathKnown = true;
    if (route.method != request.method) continue;
    request.matches.assign(match.begin(), match.end());
    try {
      route.handler(request, response);
    } catch (const std::exception& failure) {
      response = HttpResponse();
      if (onFailure_)
        onFailure_(failure.what(), response);
      else
        response = ErrorResponse(500, failure.what());
    }
    return;
  }
  response =
      pathKnown ? ErrorResponse(405, "not with this method") : ErrorResponse(404, "no such page");
}

}  // namespace morvex::console
