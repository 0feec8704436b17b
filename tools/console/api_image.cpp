// The live image: one capture per request (the page repeats them for a continuous view),
// and the last image as raw pixels for the page, or as a bitmap or PNG file to save.
#include "http_helpers.h"
#include "png_image.h"

namespace morvex::console {
namespace {

constexpr int kNoFinger = 0x02;
// The library refuses larger images; no buffer needs to be bigger.
constexpr int kLargestImage = 92160;
constexpr int kBitmapWidth = 256;
constexpr int kBitmapHeight = 288;
constexpr size_t kBitmapHeaderBytes = 1078;

// Takes an image into console.image; 0, kNoFinger, or the failed call's status in *what.
int Capture(Console& console, const ModuleLink& link, std::string* what) {
  *what = "capture";
  const int status = KelGetImage(link.handle, link.address);
  if (status != 0) return status;
  *what = "image upload";
  return UploadImage(console, link);
}

}  // namespace

int UploadImage(Console& console, const ModuleLink& link) {
  int width = 0, height = 0, byteSize = 0;
  KelGetImgSize(&width, &height, &byteSize);
  if (byteSize <= 0 || byteSize > kLargestImage || width * height > byteSize)
    return MORVEX_ERR_ARGUMENT;
  std::vector<unsigned char> pixels(static_cast<size_t>(byteSize));
  int length = 0;
  const int status = KelUpImage(link.handle, link.address, pixels.data(), &length);
  if (status != 0) return status;
  std::lock_guard<std::mutex> lock(console.image.mutex);
  console.image.pixels = std::move(pixels);
  console.image.width = width;
  console.image.height = height;
  ++console.image.number;
  return 0;
}

namespace {

// The last image, or false after answering that there is none.
bool LastImage(Console& console, HttpResponse& response, std::vector<unsigned char>* pixels,
               int* width, int* height) {
  std::lock_guard<std::mutex> lock(console.image.mutex);
  if (console.image.number == 0) {
    SendError(response, kHttpConflict, "no image has been taken yet");
    return false;
  }
  *pixels = console.image.pixels;
  *width = console.image.width;
  *height = console.image.height;
  return true;
}

void Attach(HttpResponse& response, const std::string& name) {
  response.SetHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
}

}  // namespace

void AddImageRoutes(HttpServer& server, Console& console) {
  server.Post("/api/capture", [&console](const HttpRequest&, HttpResponse& response) {
    Lease lease = BeginOperation(console, response, "a capture");
    if (!lease.Held()) return;
    std::string what;
    const int status = Capture(console, lease.Link(), &what);
    if (status == kNoFinger) return SendJson(response, {{"finger", false}});
    if (status != 0) return SendStatusFailure(response, console, what, status);
    std::lock_guard<std::mutex> lock(console.image.mutex);
    SendJson(response, {{"finger", true},
                        {"image", console.image.number},
                        {"width", console.image.width},
                        {"height", console.image.height}});
  });

  server.Get("/api/image.raw", [&console](const HttpRequest&, HttpResponse& response) {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
    if (!LastImage(console, response, &pixels, &width, &height)) return;
    response.SetHeader("X-Image-Width", std::to_string(width));
    response.SetHeader("X-Image-Height", std::to_string(height));
    response.SetContent(
        std::string(pixels.begin(), pixels.begin() + static_cast<long>(width) * height),
        "application/octet-stream");
  });

  server.Get("/api/image.png", [&console](const HttpRequest&, HttpResponse& response) {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
    if (!LastImage(console, response, &pixels, &width, &height)) return;
    Attach(response, "finger.png");
    response.SetContent(EncodeGreyPng(pixels.data(), width, height), "image/png");
  });

  server.Get("/api/image.bmp", [&console](const HttpRequest&, HttpResponse& response) {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
    if (!LastImage(console, response, &pixels, &width, &height)) return;
    if (width != kBitmapWidth || height != kBitmapHeight)
      return SendError(response, kHttpConflict, "bitmaps are made of 256 x 288 images only");
    int size = 0;
    KelFingerData2BMPData(nullptr, nullptr, &size);
    std::string bitmap(static_cast<size_t>(size), '\0');
    KelFingerData2BMPData(pixels.data(), reinterpret_cast<unsigned char*>(&bitmap[0]), &size);
    // The library's buffer size has room to spare; the file is the header and the pixels.
    bitmap.resize(kBitmapHeaderBytes + static_cast<size_t>(width) * static_cast<size_t>(height));
    Attach(response, "finger.bmp");
    response.SetContent(bitmap, "image/bmp");
  });
}

}  // namespace morvex::console
