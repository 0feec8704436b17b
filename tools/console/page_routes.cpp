// The page itself: its three files from the program, the token written into the page so
// that its scripts and requests carry it.
#include <cstring>

#include "http_helpers.h"
#include "page_files.h"

namespace morvex::console {
namespace {

// The array also counts the closing NUL, hence the sizeof minus 1 below: 7 characters are
// replaced, not 8.
constexpr char kTokenMark[] = "@TOKEN@";

const PageFile* FindFile(const char* name) {
  for (int i = 0; i < kPageFileCount; ++i)
    if (std::strcmp(kPageFiles[i].name, name) == 0) return &kPageFiles[i];
  return nullptr;
}

void Serve(HttpServer& server, const char* path, const char* name, const char* type,
           const Console& console) {
  server.Get(path, [name, type, &console](const HttpRequest&, HttpResponse& response) {
    const PageFile* file = FindFile(name);
    if (file == nullptr) return SendError(response, 404, "no such file");
    std::string text(file->bytes, file->size);
    for (size_t at = text.find(kTokenMark); at != std::string::npos; at = text.find(kTokenMark, at))
      text.replace(at, sizeof kTokenMark - 1, console.access.token);
    response.SetContent(text, type);
  });
}

}  // namespace

void AddPageRoutes(HttpServer& server, Console& console) {
  Serve(server, "/", "index.html", "text/html; charset=utf-8", console);
  Serve(server, "/console.js", "console.js", "text/javascript; charset=utf-8", console);
  Serve(server, "/console.css", "console.css", "text/css; charset=utf-8", console);
}

}  // namespace morvex::console
