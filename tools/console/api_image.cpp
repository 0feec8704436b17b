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
  int width = 0, height = 0, byteSize = 0;
  KelGetImgSize(&width, &height, &byteSize);
  *what = "capture";
  if (byteSize <= 0 || byteSize > kLargestImage || width * height > byteSize)
    return MORVEX_ERR_ARGUMENT;
  int status = KelGetImage(link.handle, link.address);
  if (status != 0) return status;
  std::vector<unsigned char> pixels(static_cast<size_t>(byteSize));
  int length = 0;
  *what = "image upload";
  status = KelUpImage(link.handle, link.address, pixels.data(), &length);
  if (status != 0) return status;
  std::lock_guard<std::mutex> lock(console.image.mutex);
  console.image.pixels = std::move(pixels);
  console.image.width = width;
  console.image.height = height;
  ++console.image.number;
  return 0;
}

// The last image, or false after answering that there is none.
bool LastImage(Console& console, httplib::Response& response, std::vector<unsigned char>* pixels,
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

void Attach(httplib::Response& response, const std::string& name) {
  response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
}

}  // namespace

void AddImageRoutes(httplib::Server& server, Console& console) {
  server.Post("/api/capture", [&console](const httplib::Request&, httplib::Response& response) {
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

  server.Get("/api/image.raw", [&console](const httplib::Request&, httplib::Response& response) {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
    if (!LastImage(console, response, &pixels, &width, &height)) return;
    response.set_header("X-Image-Width", std::to_string(width));
    response.set_header("X-Image-Height", std::to_string(height));
    response.set_content(reinterpret_cast<const char*>(pixels.data()),
                         static_cast<size_t>(width) * static_cast<size_t>(height),
                         "application/octet-stream");
  });

  server.Get("/api/image.png", [&console](const httplib::Request&, httplib::Response& response) {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
    if (!LastImage(console, response, &pixels, &width, &height)) return;
    Attach(response, "finger.png");
    response.set_content(EncodeGreyPng(pixels.data(), width, height), "image/png");
  });

  server.Get("/api/image.bmp", [&console](const httplib::Request&, httplib::Response& response) {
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
    response.set_content(bitmap, "image/bmp");
  });
}

}  // namespace morvex::console
