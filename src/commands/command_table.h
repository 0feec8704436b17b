// What each single-command operation sends and how long it waits: one row per command.
// The operations of this folder take their opcode, read size and time limit from here; the
// parameters after the opcode and the returned fields are each operation's own.
#pragma once

#include <cstdint>

#include "protocol/exchange.h"

namespace morvex::command {

struct CommandSpec {
  uint8_t opcode;
  int readSize;     // bytes a USB link reads for the answer
  int timeLimitMs;  // how long to wait for each answer
  // Payload bytes the send trace must hide (a password), counted from the opcode at 0.
  int secretOffset = 0;
  int secretLength = 0;
};

constexpr int kShort = kReadSizeShort;
constexpr int kLong = kReadSizeLong;
constexpr int kOrdinary = kCommandWaitMs;
constexpr int kFingerWait = kSlowWaitMs;
constexpr int kPasswordOffset = 1;  // the four password bytes follow the opcode
constexpr int kPasswordLength = 4;

// clang-format off
//                                       opcode read    time limit
constexpr CommandSpec kGetImage         {0x01, kShort, kFingerWait};
constexpr CommandSpec kGenChar          {0x02, kShort, kOrdinary};
constexpr CommandSpec kMatch            {0x03, kShort, kOrdinary};
constexpr CommandSpec kSearch           {0x04, kShort, kOrdinary};
constexpr CommandSpec kRegModule        {0x05, kShort, kOrdinary};
constexpr CommandSpec kStoreChar        {0x06, kShort, kOrdinary};
constexpr CommandSpec kLoadChar         {0x07, kShort, kOrdinary};
constexpr CommandSpec kDelChar          {0x0C, kShort, kOrdinary};
constexpr CommandSpec kEmpty            {0x0D, kShort, kOrdinary};
constexpr CommandSpec kWriteReg         {0x0E, kShort, kOrdinary};
constexpr CommandSpec kReadParTable     {0x0F, kShort, kOrdinary};
constexpr CommandSpec kEnroll           {0x10, kShort, kOrdinary};
constexpr CommandSpec kIdentify         {0x11, kShort, kOrdinary};
constexpr CommandSpec kSetPwd           {0x12, kShort, kOrdinary,        kPasswordOffset, kPasswordLength};
constexpr CommandSpec kVfyPwd           {0x13, kShort, kPasswordWaitMs,  kPasswordOffset, kPasswordLength};
constexpr CommandSpec kGetRandomData    {0x14, kShort, kOrdinary};
constexpr CommandSpec kSetChipAddr      {0x15, kShort, kOrdinary};
constexpr CommandSpec kPortControl      {0x17, kShort, kOrdinary};
constexpr CommandSpec kWriteInfo        {0x18, kShort, kOrdinary};
constexpr CommandSpec kReadInfo         {0x19, kLong,  kOrdinary};
constexpr CommandSpec kHighSpeedSearch  {0x1B, kShort, kOrdinary};
constexpr CommandSpec kGenBinImage      {0x1C, kShort, kOrdinary};
constexpr CommandSpec kTemplateNum      {0x1D, kShort, kOrdinary};
constexpr CommandSpec kDoUserDefine     {0x1E, kShort, kOrdinary};
constexpr CommandSpec kReadIndexTable   {0x1F, kLong,  kOrdinary};
constexpr CommandSpec kGetRawImage      {0x20, kShort, kFingerWait};
constexpr CommandSpec kGetImageEnroll   {0x29, kShort, kFingerWait};
constexpr CommandSpec kClearUlmFlag     {0x36, kShort, kFingerWait};
constexpr CommandSpec kGetMark          {0x45, kShort, kOrdinary};
constexpr CommandSpec kSelfTest         {0x46, kShort, kOrdinary};
constexpr CommandSpec kOpenLed          {0x50, kShort, kFingerWait};
constexpr CommandSpec kCloseLed         {0x51, kShort, kFingerWait};
constexpr CommandSpec kGetImageFree     {0x52, kShort, kFingerWait};
constexpr CommandSpec kGetEcho          {0x53, kShort, kFingerWait};
constexpr CommandSpec kAutoLogin        {0x54, kShort, kFingerWait};
constexpr CommandSpec kAutoSearch       {0x55, kLong,  kOrdinary};
constexpr CommandSpec kSearchResBack    {0x56, kShort, kOrdinary};
constexpr CommandSpec kAutoLoginStabLight{0x57, kShort, kFingerWait};
constexpr CommandSpec kEnterStandBy     {0x60, kShort, kOrdinary};
constexpr CommandSpec kEnterIsp         {0x61, kShort, kOrdinary};
// clang-format on

}  // namespace morvex::command
