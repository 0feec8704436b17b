/*
 * Publishes the manager at a fixed path and answers its two calls from a list of device paths that
 * is set at construction and then stays unchanged. Export connects the handlers with `this` as
 * their data, so the object must stay alive while it is exported; the destructor withdraws it and
 * drops the skeleton.
 */
#include "manager_object.h"

namespace morvexd {

constexpr const char* kManagerPath = "/net/reactivated/Fprint/Manager";

ManagerObject::ManagerObject(std::vector<std::string> devicePaths)
    : devicePaths_(std::move(devicePaths)) {}

ManagerObject::~ManagerObject() {
  // Nothing to withdraw when Export was never called.
  if (skeleton_ == nullptr) return;
  g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(skeleton_));
  g_object_unref(skeleton_);
}

bool ManagerObject::Export(GDBusConnection* connection, std::string* error) {
  skeleton_ = fprint_manager_skeleton_new();
  g_signal_connect(skeleton_, "handle-get-devices", G_CALLBACK(OnGetDevices), this);
  g_signal_connect(skeleton_, "handle-get-default-device", G_CALLBACK(OnGetDefaultDevice), this);
  GError* failure = nullptr;
  if (!g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(skeleton_), connection,
                                        kManagerPath, &failure)) {
    *error = std::string(kManagerPath) + ": " + failure->message;
    g_error_free(failure);
    return false;
  }
  return true;
}

gboolean ManagerObject::OnGetDevices(FprintManager* manager, GDBusMethodInvocation* invocation,
                                     gpointer self) {
  std::vector<const gchar*> paths;
  for (const std::string& path : static_cast<ManagerObject*>(self)->devicePaths_)
    paths.push_back(path.c_str());
  // The generated reply function takes a null-terminated array. The entries only borrow the
  // strings of devicePaths_, which outlive the call.
  paths.push_back(nullptr);
  fprint_manager_complete_get_devices(manager, invocation, paths.data());
  return TRUE;
}

gboolean ManagerObject::OnGetDefaultDevice(FprintManager* manager,
                                           GDBusMethodInvocation* invocation, gpointer self) {
  const auto& paths = static_cast<ManagerObject*>(self)->devicePaths_;
  // No devices is an error here, while GetDevices answers with an empty list.
  if (paths.empty()) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "net.reactivated.Fprint.Error.NoSuchDevice", "No devices available");
  } else {
    fprint_manager_complete_get_default_device(manager, invocation, paths.front().c_str());
  }
  // TRUE marks the call as handled, and that includes an error reply.
  return TRUE;
}

}  // namespace morvexd
