/*
 * Carries the steps the downloads share. Commands and data packets both pass through SendBody,
 * which builds a body and hands it to SendPacket; acknowledges come back as one status. On the
 * serial link a download sends its command, waits for a go-ahead, sends its data, settles and
 * reads a final acknowledge. No state is kept here between calls.
 */
#include "firmware/firmware_download.h"

#include "link/device_handle.h"
#include "link/serial_link.h"
#include "os/platform.h"
#include "protocol/exchange.h"
#include "protocol/packet.h"

namespace morvex::firmware {
namespace {

constexpr int kAckReadSize = 64;
constexpr int kAckWaitMs = 8000;

// Returns 0 without sending anything when the body cannot be built.
int SendBody(MorvexHandle handle, uint32_t address, int identifier, const uint8_t* data,
             int length) {
  uint8_t body[kBodyBufferSize] = {};
  if (!BuildPacketBody(body, identifier, length, data)) return 0;
  return SendPacket(handle, address, body);
}

}  // namespace

int SendDownloadCommand(MorvexHandle handle, uint32_t address, const uint8_t* payload, int length) {
  return SendBody(handle, address, kPidCommand, payload, length);
}

int ReceiveDownloadAck(MorvexHandle handle) {
  uint8_t reply[kBodyBufferSize] = {};
  if (!ReceivePacket(handle, reply, kAckReadSize, kAckWaitMs)) return MORVEX_ERR_RECEIVE;
  return CheckAck(kPidAck, reply);
}

bool IsGoAhead(int status) {
  return status == MORVEX_OK || status == kGoAheadCode;
}

int SendDataPacket(MorvexHandle handle, uint32_t address, int identifier, const uint8_t* data,
                   int length) {
  return SendBody(handle, address, identifier, data, length);
}

// An invalid handle also ends as 0: its packet size reads -1, which is below the smallest usable
// size.
int SerialPacketSize(MorvexHandle handle) {
  const int size = HandlePacketSize(handle);
  return IsUsablePacketSize(size) ? size : 0;
}

int ProgressPercent(int64_t done, int64_t total) {
  // 64 bits: done * 100 passes 2^31 from about 21 MB on.
  return static_cast<int>(done * kFullProgress / total);
}

void ReportProgress(void* progress, int position) {
  if (progress != nullptr) os::Current().progress->SetPosition(progress, position);
}

void Pause(uint32_t ms) {
  os::Current().clock->SleepMs(ms);
}

void SettleAfterSerialImage(MorvexHandle handle) {
  // A drain that ran out still settles: the module's answer then tells.
  ComWaitSent(handle);
  Pause(kSettleMs);
}

}  // namespace morvex::firmware
