// Fakes of the device seams the USB links use: the device-interface lists (shared by the USB
// driver link and the mass-storage disk phase), the USB driver, mass storage, and progress
// targets. Each device fake opens paths through FakeDeviceInterfaces::AddOpener and takes
// handle values from FakeHandles::Allocate, so handles of all fakes stay distinct.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "os/platform.h"

namespace morvex::test {

class FakeDeviceInterfaces final : public os::DeviceInterfaces {
 public:
  struct Member {
    std::string path;
    os::MemberResult result = os::MemberResult::kFound;
    bool pathReadable = true;
  };
  // A path opener: returns a handle for a path it serves, kInvalidHandle otherwise.
  using Opener = std::function<os::OsHandle(const std::string& path)>;

  // Appends a member to the list of `interfaceClass`.
  void Add(const os::InterfaceClass& interfaceClass, Member member);
  void AddOpener(Opener opener) { openers_.push_back(std::move(opener)); }
  // OpenList fails (the list cannot be had) while set.
  bool failOpenList = false;

  os::OsHandle OpenList(const os::InterfaceClass& interfaceClass) override;
  os::MemberResult Member(os::OsHandle list, uint32_t index) override;
  bool MemberPath(os::OsHandle list, uint32_t index, char* path, size_t capacity) override;
  void CloseList(os::OsHandle list) override;
  os::OsHandle OpenPath(const char* path) override;

  std::vector<std::string> openedPaths;  // every path OpenPath was asked for, in order
  int listsOpen = 0;                     // lists opened and not yet closed
  std::vector<uint32_t> membersAsked;    // indices Member was asked for

 private:
  static std::string KeyOf(const os::InterfaceClass& interfaceClass);
  std::map<std::string, std::vector<struct Member>> classes_;
  std::map<os::OsHandle, std::string> lists_;
  std::vector<Opener> openers_;
  os::OsHandle nextList_ = 500;
};

// A USB driver with nothing behind it: every request and pipe transfer fails.
class FakeUsbDriver : public os::UsbDriver {
 public:
  bool VendorRequest(os::OsHandle, uint32_t, const uint8_t*, uint8_t*, uint32_t) override {
    return false;
  }
  bool PipeRead(os::OsHandle, uint8_t*, uint32_t, uint32_t* count) override {
    *count = 0;
    return false;
  }
  bool PipeWrite(os::OsHandle, const uint8_t*, uint32_t, uint32_t* count) override {
    *count = 0;
    return false;
  }
};

// Mass storage with no drive letters and no working request.
class FakeMassStorage : public os::MassStorage {
 public:
  uint32_t DriveTypeOf(char) override { return os::kDriveNoRootDir; }
  os::OsHandle OpenDrive(char) override { return os::kInvalidHandle; }
  bool PassThrough(os::OsHandle, const uint8_t*, os::ScsiDirection, uint8_t*, uint32_t, uint32_t,
                   uint32_t* transferred) override {
    *transferred = 0;
    return false;
  }
};

// Records every position with its target.
class FakeProgress final : public os::Progress {
 public:
  void SetPosition(void* target, int position) override {
    positions.emplace_back(target, position);
  }
  std::vector<std::pair<void*, int>> positions;
};

// Records each drawing (with a copy of the bitmap it was given) and each message box, and
// answers every drawing with `result`.
class FakeDisplay final : public os::Display {
 public:
  struct Drawing {
    os::WindowId window;
    std::vector<uint8_t> dib;
    int colourCount;
    int width;
    int height;
  };
  struct Message {
    os::WindowId window;
    std::string text;
    std::string caption;
  };
  os::DrawResult Draw(os::WindowId window, const os::DibView& dib, int width, int height) override {
    drawings.push_back({window, std::vector<uint8_t>(dib.data, dib.data + dib.size),
                        dib.colourCount, width, height});
    return result;
  }
  void ShowMessage(os::WindowId window, const char* text, const char* caption) override {
    messages.push_back({window, text, caption});
  }
  os::DrawResult result = os::DrawResult::kDrawn;
  std::vector<Drawing> drawings;
  std::vector<Message> messages;
};

}  // namespace morvex::test
