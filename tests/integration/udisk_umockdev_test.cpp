// The Linux mass-storage backend through the shared library's public API, with umockdev in
// place of the kernel: sysfs holds USB-attached SCSI units and one that is not, and every
// SG_IO on a unit's /dev/sgN comes to this test, which answers it as that unit would (the
// virtual module for a module). Run it under umockdev-wrapper.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <sys/inotify.h>
#include <umockdev.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MorvexAPIEx.h"
#include "scsi_unit.h"
#include "virtual_module.h"

namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr unsigned char kHostError = 0x07;  // DID_ERROR: the transport failed

struct Request {
  std::string devnode;
  unsigned char opcode;
  unsigned int timeoutMs;  // as SG_IO got it
};

// What stands behind each /dev/sgN: a module, or another disk that answers the probe with
// 55 34 and fails everything else.
struct Units {
  std::map<std::string, morvex::sim::VirtualModule*> modules;
  std::mutex lock;
  std::vector<Request> requests;
};

void Answer(Units* units, const std::string& devnode, sg_io_hdr_t* header, uint8_t* cdb,
            uint8_t* data) {
  const bool dataIn = header->dxfer_direction == SG_DXFER_FROM_DEV;
  auto module = units->modules.find(devnode);
  uint32_t transferred = 0;
  bool ok = false;
  if (module != units->modules.end()) {
    const morvex::sim::ScsiAnswer answer =
        morvex::sim::AnswerScsi(*module->second, cdb, dataIn, data, header->dxfer_len);
    ok = answer.ok;
    transferred = answer.transferred;
  } else if (cdb[0] == 0x87 && dataIn && header->dxfer_len >= 2) {
    data[0] = 0x55;
    data[1] = 0x34;
    ok = true;
    transferred = 2;
  }
  header->resid = static_cast<int>(header->dxfer_len - transferred);
  header->host_status = ok ? 0 : kHostError;
  header->driver_status = 0;
  header->status = 0;
}

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer context) {
  auto* units = static_cast<Units*>(context);
  if (umockdev_ioctl_client_get_request(client) != SG_IO) return FALSE;
  const std::string devnode = umockdev_ioctl_client_get_devnode(client);
  GError* error = nullptr;
  // SG_IO carries no size in its number: the argument is the bare address of the header.
  UMockdevIoctlData* header = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                          sizeof(sg_io_hdr_t), &error);
  if (header == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return TRUE;
  }
  auto* fields = reinterpret_cast<sg_io_hdr_t*>(header->data);
  UMockdevIoctlData* cdb =
      umockdev_ioctl_data_resolve(header, offsetof(sg_io_hdr_t, cmdp), fields->cmd_len, &error);
  UMockdevIoctlData* data = fields->dxfer_len == 0
                                ? nullptr
                                : umockdev_ioctl_data_resolve(header, offsetof(sg_io_hdr_t, dxferp),
                                                              fields->dxfer_len, &error);
  if (cdb == nullptr || (fields->dxfer_len != 0 && data == nullptr)) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return TRUE;
  }
  {
    std::lock_guard<std::mutex> guard(units->lock);
    units->requests.push_back({devnode, cdb->data[0], fields->timeout});
  }
  Answer(units, devnode, fields, cdb->data, data == nullptr ? nullptr : data->data);
  umockdev_ioctl_client_complete(client, 0, 0);
  return TRUE;
}

class UDiskUmockdev : public ::testing::Test {
 protected:
  void SetUp() override { Build(true); }

  // sg0: a disk on a PCI controller. sg1: a removable USB module. sg2: a removable USB disk
  // that is no module. sg3: a USB module that is not removable (the disk-interface phase).
  // Without the removable units only sg0 and sg3 are there.
  void Build(bool withRemovable) {
    bed = umockdev_testbed_new();
    ASSERT_TRUE(umockdev_in_mock_environment())
        << "run this program under umockdev-wrapper (scripts/test does)";
    AddUnit("pci", "0000:00:1f.2", 0, false, 0);
    if (withRemovable) {
      AddUnit("usb", "1-1", 1, true, 6);
      AddUnit("usb", "1-2", 2, true, 7);
      nodes = {"/dev/sg0", "/dev/sg1", "/dev/sg2", "/dev/sg3"};
    } else {
      nodes = {"/dev/sg0", "/dev/sg3"};
    }
    AddUnit("usb", "1-3", 3, false, 8);
    units.modules["/dev/sg1"] = &removableModule;
    units.modules["/dev/sg3"] = &fixedModule;
    WatchOpens("/dev/sg0");
    StartHandler();
  }
  void TearDown() override {
    if (loop != nullptr) {
      g_main_loop_quit(loop);
      handlerThread.join();
      g_main_loop_unref(loop);
    }
    if (watch >= 0) close(watch);
    if (bed != nullptr) g_object_unref(bed);
  }

  // A SCSI unit under `bus` device `busName`: host, unit, its block device and /dev/sgN.
  void AddUnit(const char* bus, const std::string& busName, int number, bool removable, int host) {
    gchar* top = umockdev_testbed_add_device(bed, bus, busName.c_str(), nullptr, nullptr, nullptr);
    gchar* parent = top;
    if (std::strcmp(bus, "usb") == 0) {
      parent = umockdev_testbed_add_device(bed, "usb", (busName + ":1.0").c_str(), top, nullptr,
                                           "DEVTYPE", "usb_interface", nullptr);
    }
    const std::string hostName = "host" + std::to_string(host);
    const std::string unitName = std::to_string(host) + ":0:0:0";
    gchar* hostPath = umockdev_testbed_add_device(bed, "scsi", hostName.c_str(), parent, nullptr,
                                                  "DEVTYPE", "scsi_host", nullptr);
    gchar* unit = umockdev_testbed_add_device(bed, "scsi", unitName.c_str(), hostPath, "type", "0",
                                              nullptr, "DEVTYPE", "scsi_device", nullptr);
    const std::string blockName = std::string("sd") + static_cast<char>('a' + number);
    umockdev_testbed_set_attribute(bed, unit, ("block/" + blockName + "/removable").c_str(),
                                   removable ? "1" : "0");
    // The generic node needs the record form: only that makes a /dev entry to open.
    const std::string sg = "sg" + std::to_string(number);
    const std::string record = std::string("P: ") + (unit + std::strlen("/sys")) + "/" + sg +
                               "\nN: " + sg + "\nE: SUBSYSTEM=scsi_generic\nE: DEVNAME=/dev/" + sg +
                               "\nA: dev=21:" + std::to_string(number) + "\nL: device=..\n";
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(bed, record.c_str(), &error))
        << (error != nullptr ? error->message : "");
    for (gchar* path : {top, hostPath, unit})
      g_free(path);
    if (parent != top) g_free(parent);
  }

  // The node that stands for `devnode` is a pty of umockdev's; its opens are seen there.
  void WatchOpens(const std::string& devnode) {
    gchar* root = umockdev_testbed_get_root_dir(bed);
    char target[PATH_MAX];
    const ssize_t length =
        readlink((std::string(root) + devnode).c_str(), target, sizeof target - 1);
    g_free(root);
    ASSERT_GT(length, 0);
    target[length] = '\0';
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, target, IN_OPEN), 0);
  }
  bool WatchedNodeOpened() {
    char events[4096];
    return read(watch, events, sizeof events) > 0;
  }

  void StartHandler() {
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    handlerThread = std::thread([this, &ready] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
      g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), &units);
      for (const std::string& node : nodes) {
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(bed, node.c_str(), handler, &error)) {
          ADD_FAILURE() << node << ": " << error->message;
          g_clear_error(&error);
        }
      }
      loop = g_main_loop_new(context, FALSE);
      ready.set_value();
      g_main_loop_run(loop);
      g_object_unref(handler);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    started.wait();
  }

  std::vector<std::string> NodesProbed() {
    std::lock_guard<std::mutex> guard(units.lock);
    std::vector<std::string> nodes;
    for (const Request& request : units.requests) {
      if (request.opcode == 0x87) nodes.push_back(request.devnode);
    }
    return nodes;
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> guard(units.lock);
    return units.requests;
  }

  void Capture(MorvexHandle handle, int finger, int buffer) {
    removableModule.SetFinger(finger);
    ASSERT_EQ(KelGetImage(handle, kAddress), 0);
    ASSERT_EQ(KelGenChar(handle, kAddress, buffer), 0);
  }

  UMockdevTestbed* bed = nullptr;
  Units units;
  morvex::sim::VirtualModule removableModule{21};
  morvex::sim::VirtualModule fixedModule{22};
  std::thread handlerThread;
  GMainLoop* loop = nullptr;
  int watch = -1;
  std::vector<std::string> nodes;
};

class UDiskUmockdevFixedOnly : public UDiskUmockdev {
 protected:
  void SetUp() override { Build(false); }
};

TEST_F(UDiskUmockdev, CountsTheUsbModulesAndNeverOpensOtherDisks) {
  int count = -7;
  EXPECT_EQ(KelGetUDiskNum(&count), 0);
  EXPECT_EQ(count, 2);
  // Removable units first, then the others; each once; sg0 is not USB-attached.
  EXPECT_EQ(NodesProbed(), (std::vector<std::string>{"/dev/sg1", "/dev/sg2", "/dev/sg3"}));
  EXPECT_FALSE(WatchedNodeOpened());
  // The watch does see an open of that node.
  const int fd = open("/dev/sg0", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(WatchedNodeOpened());
}

TEST_F(UDiskUmockdev, EachPhaseCountsItsIndicesFromZero) {
  // Index 1 is neither a second removable module nor a second fixed one.
  MorvexHandle none = MORVEX_NO_HANDLE;
  EXPECT_EQ(KelOpenDeviceEx(&none, DEVICE_UDISK, 0, 0, 2, 1), -1);
  EXPECT_EQ(none, MORVEX_NO_HANDLE);
  EXPECT_FALSE(WatchedNodeOpened());
}

TEST_F(UDiskUmockdevFixedOnly, AFixedUsbModuleOpensAsADiskInterface) {
  int count = -7;
  EXPECT_EQ(KelGetUDiskNum(&count), 0);
  EXPECT_EQ(count, 1);
  MorvexHandle handle = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0), 0);
  EXPECT_EQ(KelGetEcho(handle, kAddress), 0);
  EXPECT_EQ(Requests().back().devnode, "/dev/sg3");
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  EXPECT_FALSE(WatchedNodeOpened());
}

TEST_F(UDiskUmockdev, EnrolAndSearchOverTheLink) {
  MorvexHandle handle = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0), 0);
  Capture(handle, 3, 1);
  Capture(handle, 3, 2);
  ASSERT_EQ(KelRegModule(handle, kAddress), 0);
  ASSERT_EQ(KelStoreChar(handle, kAddress, 1, 5), 0);
  int found = -7;
  int score = -7;
  Capture(handle, 3, 1);
  EXPECT_EQ(KelSearch(handle, kAddress, 1, 0, 1000, &found, &score), 0);
  EXPECT_EQ(found, 5);
  Capture(handle, 4, 1);
  EXPECT_EQ(KelSearch(handle, kAddress, 1, 0, 1000, &found, &score), 9);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  for (const Request& request : Requests()) {
    if (request.opcode != 0x87) {
      EXPECT_EQ(request.devnode, "/dev/sg1");
    }
  }
}

// The link's time-out field counts seconds, as Windows reads it: a finger wait and a 1000 ms
// limit (both raised to 2000) wait 2000 s, an 8000 ms answer 8000 s, and every write 2000 s.
TEST_F(UDiskUmockdev, TheTimeOutReachesSgIoInMillisecondsOfTheSameSeconds) {
  MorvexHandle handle = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0), 0);
  removableModule.SetFinger(2);
  struct Case {
    const char* what;
    int (*command)(MorvexHandle);
    unsigned int readMs;
  };
  const Case cases[] = {
      {"finger wait", [](MorvexHandle h) { return KelGetImage(h, kAddress); }, 2000u * 1000u},
      {"1000 ms, raised",
       [](MorvexHandle h) {
         const unsigned char none[4] = {0, 0, 0, 0};
         return KelVfyPwd(h, kAddress, none);
       },
       2000u * 1000u},
      {"8000 ms answer",
       [](MorvexHandle h) {
         int count = 0;
         return KelTemplateNum(h, kAddress, &count);
       },
       8000u * 1000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = Requests().size();
    ASSERT_EQ(c.command(handle), 0);
    const std::vector<Request> requests = Requests();
    ASSERT_EQ(requests.size(), from + 2);
    EXPECT_EQ(requests[from].opcode, 0x86);
    EXPECT_EQ(requests[from].timeoutMs, 2000u * 1000u);
    EXPECT_EQ(requests[from + 1].opcode, 0x85);
    EXPECT_EQ(requests[from + 1].timeoutMs, c.readMs);
  }
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
}

}  // namespace
