/*
 * Keeps device-interface members per class in memory and serves them through an open, enumerate
 * and close cycle. Add files a member under a text key, OpenList hands out a list handle bound to
 * that key, and Member and MemberPath look the class up again through the handle until CloseList
 * drops it. OpenPath owns no devices itself: it offers the path to the registered openers.
 */
#include "fake_devices.h"

#include <cstdio>
#include <cstring>

#include "fault_injection.h"

namespace morvex::test {

std::string FakeDeviceInterfaces::KeyOf(const os::InterfaceClass& c) {
  // The key takes 8+1+4+1+4+1+16 = 35 characters plus the terminator, so 40 bytes hold it whole.
  char key[40];
  std::snprintf(key, sizeof key, "%08X-%04X-%04X-%02X%02X%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(c.data1), c.data2, c.data3, c.data4[0], c.data4[1],
                c.data4[2], c.data4[3], c.data4[4], c.data4[5], c.data4[6], c.data4[7]);
  return key;
}

void FakeDeviceInterfaces::Add(const os::InterfaceClass& interfaceClass, struct Member member) {
  classes_[KeyOf(interfaceClass)].push_back(std::move(member));
}

os::OsHandle FakeDeviceInterfaces::OpenList(const os::InterfaceClass& interfaceClass) {
  if (failOpenList || InjectedFailure("interfaces.OpenList")) return os::kInvalidHandle;
  const os::OsHandle list = nextList_++;
  lists_[list] = KeyOf(interfaceClass);
  ++listsOpen;
  return list;
}

os::MemberResult FakeDeviceInterfaces::Member(os::OsHandle list, uint32_t index) {
  membersAsked.push_back(index);
  if (InjectedFailure("interfaces.Member")) return os::MemberResult::kFailed;
  auto found = lists_.find(list);
  if (found == lists_.end()) return os::MemberResult::kFailed;
  // The class is looked up at call time, so a member added after OpenList still shows. A class
  // nothing was added for gives an empty list, and index 0 already ends it.
  const auto& members = classes_[found->second];
  if (index >= members.size()) return os::MemberResult::kNoMoreItems;
  return members[index].result;
}

bool FakeDeviceInterfaces::MemberPath(os::OsHandle list, uint32_t index, char* path,
                                      size_t capacity) {
  if (InjectedFailure("interfaces.MemberPath")) return false;
  auto found = lists_.find(list);
  if (found == lists_.end()) return false;
  const auto& members = classes_[found->second];
  if (index >= members.size() || members[index].result != os::MemberResult::kFound ||
      !members[index].pathReadable) {
    return false;
  }
  const std::string& text = members[index].path;
  // The terminator counts: a 10-character path needs a capacity of 11.
  if (text.size() + 1 > capacity) return false;
  std::memcpy(path, text.c_str(), text.size() + 1);
  return true;
}

void FakeDeviceInterfaces::CloseList(os::OsHandle list) {
  if (lists_.erase(list) != 0) --listsOpen;
}

os::OsHandle FakeDeviceInterfaces::OpenPath(const char* path) {
  openedPaths.emplace_back(path);
  if (InjectedFailure("interfaces.OpenPath")) return os::kInvalidHandle;
  // Registration order decides: the first opener to return a valid handle ends the search.
  for (const Opener& opener : openers_) {
    const os::OsHandle handle = opener(path);
    if (handle != os::kInvalidHandle) return handle;
  }
  return os::kInvalidHandle;
}

}  // namespace morvex::test
