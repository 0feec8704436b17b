// net.reactivated.Fprint.Manager: lists the Devices, the first one being the default.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "fprint_interface.h"

namespace morvexd {

class ManagerObject {
 public:
  explicit ManagerObject(std::vector<std::string> devicePaths);
  ~ManagerObject();
  // Not copyable, because the signal handlers hold this object's address and the destructor
  // releases its skeleton.
  ManagerObject(const ManagerObject&) = delete;
  ManagerObject& operator=(const ManagerObject&) = delete;

  // Exports the Manager under the service's object manager.
  void Export(GDBusObjectManagerServer* objects);

 private:
  static gboolean OnGetDevices(FprintManager*, GDBusMethodInvocation*, gpointer);
  static gboolean OnGetDefaultDevice(FprintManager*, GDBusMethodInvocation*, gpointer);

  std::vector<std::string> devicePaths_;
  FprintManager* skeleton_ = nullptr;
  GDBusObjectManagerServer* objects_ = nullptr;
  GDBusObjectSkeleton* object_ = nullptr;
};

}  // namespace morvexd
