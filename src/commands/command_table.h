// What each single-command operation sends and how long it waits: one row per command.
// The operations of this folder take their opcode, read size and time limit from here; the
// parameters after the opcode and the returned fields are each operation's own.
#pragma once

#include <cstdint>

#include "protocol/exchange.h"

namespace morvex::command {

struct CommandRow {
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
constexpr CommandRow kGetImage         {0x01, kShort, kFingerWait};
constexpr CommandRow kGenChar          {0x02, kShort, kOrdinary};
constexpr CommandRow kMatch            {0x03, kShort, kOrdinary};
constexpr CommandRow kSearch           {0x04, kShort, kOrdinary};
constexpr CommandRow kRegModule        {0x05, kShort, kOrdinary};
constexpr CommandRow kStoreChar        {0x06, kShort, kOrdinary};
constexpr CommandRow kLoadChar         {0x07, kShort, kOrdinary};
constexpr CommandRow kDelChar          {0x0C, kShort, kOrdinary};
constexpr CommandRow kEmpty            {0x0D, kShort, kOrdinary};
constexpr CommandRow kWriteReg         {0x0E, kShort, kOrdinary};
constexpr CommandRow kReadParTable     {0x0F, kShort, kOrdinary};
constexpr CommandRow kEnroll           {0x10, kShort, kOrdinary};
constexpr CommandRow kIdentify         {0x11, kShort, kOrdinary};
constexpr CommandRow kSetPwd           {0x12, kShort, kOrdinary,        kPasswordOffset, kPasswordLength};
constexpr CommandRow kVfyPwd           {0x13, kShort, kPasswordWaitMs,  kPasswordOffset, kPasswordLength};
constexpr CommandRow kGetRandomData    {0x14, kShort, kOrdinary};
constexpr CommandRow kSetChipAddr      {0x15, kShort, kOrdinary};
constexpr CommandRow kPortControl      {0x17, kShort, kOrdinary};
constexpr CommandRow kWriteInfo        {0x18, kShort, kOrdinary};
constexpr CommandRow kReadInfo         {0x19, kLong,  kOrdinary};
constexpr CommandRow kHighSpeedSearch  {0x1B, kShort, kOrdinary};
constexpr CommandRow kGenBinImage      {0x1C, kShort, kOrdinary};
constexpr CommandRow kTemplateNum      {0x1D, kShort, kOrdinary};
constexpr CommandRow kDoUserDefine     {0x1E, kShort, kOrdinary};
constexpr CommandRow kReadIndexTable   {0x1F, kLong,  kOrdinary};
constexpr CommandRow kGetRawImage      {0x20, kShort, kFingerWait};
constexpr CommandRow kGetImageEnroll   {0x29, kShort, kFingerWait};
constexpr CommandRow kClearUlmFlag     {0x36, kShort, kFingerWait};
constexpr CommandRow kGetMark          {0x45, kShort, kOrdinary};
constexpr CommandRow kSelfTest         {0x46, kShort, kOrdinary};
constexpr CommandRow kOpenLed          {0x50, kShort, kFingerWait};
constexpr CommandRow kCloseLed         {0x51, kShort, kFingerWait};
constexpr CommandRow kGetImageFree     {0x52, kShort, kFingerWait};
constexpr CommandRow kGetEcho          {0x53, kShort, kFingerWait};
constexpr CommandRow kAutoLogin        {0x54, kShort, kFingerWait};
constexpr CommandRow kAutoSearch       {0x55, kLong,  kOrdinary};
constexpr CommandRow kSearchResBack    {0x56, kShort, kOrdinary};
constexpr CommandRow kAutoLoginStabLight{0x57, kShort, kFingerWait};
constexpr CommandRow kEnterStandBy     {0x60, kShort, kOrdinary};
constexpr CommandRow kEnterIsp         {0x61, kShort, kOrdinary};
// clang-format on

}  // namespace morvex::command
