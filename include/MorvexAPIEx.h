/*
 * MorvexAPIEx: host library for fingerprint sensor modules.
 *
 * One C API on Windows (32-bit DLL, __stdcall, undecorated exports) and on Linux (shared
 * library). Every call returns a 32-bit status:
 *   0         success
 *   1..255    the module's confirmation code, passed through unchanged (KelErr2Str gives texts)
 *   -1        sending failed, a failed open, or a missing buffer the call tests before sending
 *   -2        no acceptable answer within the time limit (a bad serial checksum counts as none)
 *   -3        an answer arrived whose packet identifier is not the expected one
 *   -4        an argument out of range; nothing was sent
 *   -6/-7/-8  file create failed / file missing / short file write
 *
 * Threads: the library starts no threads and takes no locks. Calls on one handle must not
 * overlap. Settings (trace switches, sizes) and the KelErr2Str buffer are process-wide.
 * No call takes a capacity argument: each buffer must hold what the contract below states.
 * nAddr is the 32-bit module address carried by every packet (0xFFFFFFFF reaches any module).
 */
#ifndef MORVEX_API_EX_H
#define MORVEX_API_EX_H

#if defined(_WIN32)
#define MORVEX_CALL __stdcall
#define MORVEX_EXPORT
#else
#define MORVEX_CALL
#define MORVEX_EXPORT __attribute__((visibility("default")))
#endif

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle of one open module; null and MORVEX_NO_HANDLE mean "no handle" everywhere. */
typedef struct MorvexDevice* MorvexHandle;
#define MORVEX_NO_HANDLE ((MorvexHandle) ~(size_t)0)

/* Link types of KelOpenDeviceEx. */
#define DEVICE_USB 0   /* the maker's USB driver */
#define DEVICE_COM 1   /* serial port COM1..COM16 */
#define DEVICE_UDISK 2 /* USB mass-storage module */

/* Packet identifiers. */
#define PID_COMMAND 0x01
#define PID_DATA 0x02
#define PID_ACK 0x07
#define PID_END_DATA 0x08

/* Host status codes. */
#define MORVEX_OK 0
#define MORVEX_ERR_SEND (-1)
#define MORVEX_ERR_RECEIVE (-2)
#define MORVEX_ERR_IDENTIFIER (-3)
#define MORVEX_ERR_ARGUMENT (-4)
#define MORVEX_ERR_SECURITY_LEVEL (-5)
#define MORVEX_ERR_FILE_CREATE (-6)
#define MORVEX_ERR_FILE_MISSING (-7)
#define MORVEX_ERR_FILE_SIZE (-8)
#define MORVEX_ERR_MEMORY (-9)

/* ---- Opening and closing ------------------------------------------------------------------ */

/* Opens a module. linkType DEVICE_USB/DEVICE_COM/DEVICE_UDISK; portNumber 1..16 and
 * baudMultiplier (x 9600 bit/s) for DEVICE_COM; packetSizeCode sets the serial data packet
 * size to 32 << (code % 32) (0..3 give 32..256); deviceIndex picks the module on the USB links.
 * 0: *handleOut holds the new handle. -1: failed, *handleOut untouched. */
MORVEX_EXPORT int MORVEX_CALL KelOpenDeviceEx(MorvexHandle* handleOut, int linkType, int portNumber,
                                              int baudMultiplier, int packetSizeCode,
                                              int deviceIndex);

/* Closes the operating-system handles and frees the record. 0 closed; 1 handle was null or
 * MORVEX_NO_HANDLE; -1 the record's link type is unknown (nothing freed). */
MORVEX_EXPORT int MORVEX_CALL KelCloseDeviceEx(MorvexHandle handle);

/* The same function as KelCloseDeviceEx, under its convenience name. */
MORVEX_EXPORT int MORVEX_CALL Daru_CloseDevice(MorvexHandle handle);

/* Sets the host's data packet size to 32 << (code % 32) without telling the module.
 * 0 set; -1 no handle. Data phases refuse a size outside 32..256 before sending. */
MORVEX_EXPORT int MORVEX_CALL NolSetPackSize(MorvexHandle handle, int packetSizeCode);

/* ---- Raw exchange ------------------------------------------------------------------------ */

/* Writes frameLength (3..352) caller-framed bytes unchanged; nAddr is unused. With wantReply
 * nonzero, waits 8000 ms for an acknowledge and copies its data after the confirmation code
 * into replyData (may be null; up to 346 bytes). *replyDataLength (must not be null) gets
 * the number of data bytes, 0 on every failure. 0 ok; -1 short/long/missing frame, no handle
 * or write failed; -2 no answer; -3 not an acknowledge; 1..255 the module's code. */
MORVEX_EXPORT int MORVEX_CALL Kel_SB(MorvexHandle handle, unsigned int nAddr,
                                     const unsigned char* frameBytes, int frameLength,
                                     unsigned char* replyData, int* replyDataLength, int wantReply);

/* ---- Tracing and status texts -------------------------------------------------------------- */

/* Process-wide trace switches for sent frames and received answers, stored unchanged;
 * nonzero = on, both off when the library loads. Each traced packet is shown as its length
 * and a hex dump: on Windows in a modal dialog that the calling thread waits on until the
 * user closes it; on Linux written to stderr (UTF-8 under a UTF-8 locale) without waiting.
 * Returns 0. */
MORVEX_EXPORT int MORVEX_CALL KelEnableTestMsg(int sendSwitch, int receiveSwitch);

/* Text of any status code, in Simplified Chinese when the system default language is 0x0804,
 * else in English ("Unknown error" for a code without a text of its own); zero-terminated
 * code page 936 (GBK) bytes, at most 80 with the zero. Never fails, never null: always the
 * address of one process-wide 132-byte buffer that the next call from any thread overwrites;
 * do not free or write it, copy the text to keep it. */
MORVEX_EXPORT char* MORVEX_CALL KelErr2Str(int code);

/* ---- Single-answer module commands ----------------------------------------------------------
 * Each sends one command and reads one acknowledge. Time limits: 8000 ms unless stated;
 * "finger wait" means up to 160000 ms on the serial link. Fields marked "always" are written
 * whenever an answer arrived, whatever its status; others only on status 0. */

/* Capture an image into the module's image buffer (finger wait). 2: no finger. */
MORVEX_EXPORT int MORVEX_CALL KelGetImage(MorvexHandle handle, unsigned int nAddr);
/* Capture for enrolment (finger wait). */
MORVEX_EXPORT int MORVEX_CALL KelGetImage_Enroll(MorvexHandle handle, unsigned int nAddr);
/* Capture without waiting for a finger to settle (finger wait). */
MORVEX_EXPORT int MORVEX_CALL KelGetImageFree(MorvexHandle handle, unsigned int nAddr);
/* Capture a raw image (finger wait); first sets the image byte size setting to 73728. */
MORVEX_EXPORT int MORVEX_CALL KelGetRawImage(MorvexHandle handle, unsigned int nAddr);
/* Extract features of the image into buffer bufferId (low 8 bits sent). */
MORVEX_EXPORT int MORVEX_CALL KelGenChar(MorvexHandle handle, unsigned int nAddr, int bufferId);
/* Binarise the image; value (low 8 bits) is the module's. */
MORVEX_EXPORT int MORVEX_CALL KelGenBinImage(MorvexHandle handle, unsigned int nAddr, int value);
/* Match buffers 1 and 2; *score (may be null) always gets the score. */
MORVEX_EXPORT int MORVEX_CALL KelMatch(MorvexHandle handle, unsigned int nAddr, int* score);
/* Search templates firstTemplate.. (count of them) for buffer bufferId (1..3); -4 for a
 * bufferId outside 1..3 or a negative first/count. *templateFound (must not be null) and
 * *score (may be null) are written always. */
MORVEX_EXPORT int MORVEX_CALL KelSearch(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                        int firstTemplate, int templateCount, int* templateFound,
                                        int* score);
/* As KelSearch, the module's search variant that reports back. */
MORVEX_EXPORT int MORVEX_CALL KelSearchResBack(MorvexHandle handle, unsigned int nAddr,
                                               int bufferId, int firstTemplate, int templateCount,
                                               int* templateFound, int* score);
/* As KelSearch, the module's fast search. */
MORVEX_EXPORT int MORVEX_CALL KelHighSpeedSearch(MorvexHandle handle, unsigned int nAddr,
                                                 int bufferId, int firstTemplate, int templateCount,
                                                 int* templateFound, int* score);
/* Merge buffers 1 and 2 into a template. */
MORVEX_EXPORT int MORVEX_CALL KelRegModule(MorvexHandle handle, unsigned int nAddr);
/* Store buffer bufferId (>= 1) as template templateId (>= 0, low 16 bits sent); else -4. */
MORVEX_EXPORT int MORVEX_CALL KelStoreChar(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                           int templateId);
/* Load template templateId into buffer bufferId; checks as KelStoreChar. */
MORVEX_EXPORT int MORVEX_CALL KelLoadChar(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                          int templateId);
/* Delete count (>= 1) templates from firstTemplate (>= 0); else -4. */
MORVEX_EXPORT int MORVEX_CALL KelDelChar(MorvexHandle handle, unsigned int nAddr, int firstTemplate,
                                         int count);
/* Delete every template. */
MORVEX_EXPORT int MORVEX_CALL KelEmpty(MorvexHandle handle, unsigned int nAddr);
/* Number of stored templates into *count (must not be null), always. */
MORVEX_EXPORT int MORVEX_CALL KelTemplateNum(MorvexHandle handle, unsigned int nAddr, int* count);
/* 32-byte page `page` of the template index (bit map of used slots); null buffer -1. */
MORVEX_EXPORT int MORVEX_CALL KelReadIndexTable(MorvexHandle handle, unsigned int nAddr, int page,
                                                unsigned char* buffer32);
/* Module-run enrolment; *templateId (must not be null) always. */
MORVEX_EXPORT int MORVEX_CALL KelEnroll(MorvexHandle handle, unsigned int nAddr, int* templateId);
/* Module-run identification; *templateId (must not be null) always. */
MORVEX_EXPORT int MORVEX_CALL KelIdentify(MorvexHandle handle, unsigned int nAddr, int* templateId);
/* The 16-byte parameter table into table16; a null table returns -2 before sending. */
MORVEX_EXPORT int MORVEX_CALL KelReadParTable(MorvexHandle handle, unsigned int nAddr,
                                              unsigned char* table16);
/* Write value (low 8 bits) to register reg (4 baud, 5 security level, 6 packet size). On 0
 * for register 6 the handle's packet size becomes 32 << value. */
MORVEX_EXPORT int MORVEX_CALL KelWriteReg(MorvexHandle handle, unsigned int nAddr, int reg,
                                          int value);
/* Register 4: the module's baud multiplier; reopen the port at the new speed afterwards. */
MORVEX_EXPORT int MORVEX_CALL KelSetBaud(MorvexHandle handle, unsigned int nAddr, int value);
/* Register 5: the module's security level. */
MORVEX_EXPORT int MORVEX_CALL KelSetSecurLevel(MorvexHandle handle, unsigned int nAddr, int value);
/* Register 6: packet-size code on the module; the handle follows on success. */
MORVEX_EXPORT int MORVEX_CALL KelSetPacketSize(MorvexHandle handle, unsigned int nAddr, int value);
/* Set the module password from 4 bytes (sent in array order). */
MORVEX_EXPORT int MORVEX_CALL KelSetPwd(MorvexHandle handle, unsigned int nAddr,
                                        const unsigned char* password4);
/* Verify the module password (4 bytes); waits 1000 ms. 19: wrong password. */
MORVEX_EXPORT int MORVEX_CALL KelVfyPwd(MorvexHandle handle, unsigned int nAddr,
                                        const unsigned char* password4);
/* Give the module the new address newAddress4 (4 bytes, array order). */
MORVEX_EXPORT int MORVEX_CALL KelSetChipAddr(MorvexHandle handle, unsigned int nAddr,
                                             const unsigned char* newAddress4);
/* Random bytes from the module into buffer (up to 346 bytes); null buffer -1. */
MORVEX_EXPORT int MORVEX_CALL KelGetRandomData(MorvexHandle handle, unsigned int nAddr,
                                               unsigned char* buffer);
/* The module's 32-byte mark into buffer32 (must not be null). */
MORVEX_EXPORT int MORVEX_CALL KelGetMark(MorvexHandle handle, unsigned int nAddr,
                                         unsigned char* buffer32);
/* Write 32 bytes to notepad page `page`; null page -1. */
MORVEX_EXPORT int MORVEX_CALL KelWriteInfo(MorvexHandle handle, unsigned int nAddr, int page,
                                           const unsigned char* page32);
/* Read notepad page `page` (32 bytes) into buffer32; null buffer -1. */
MORVEX_EXPORT int MORVEX_CALL KelReadInfo(MorvexHandle handle, unsigned int nAddr, int page,
                                          unsigned char* buffer32);
/* Port control; value (low 8 bits) is the module's. */
MORVEX_EXPORT int MORVEX_CALL KelPortControl(MorvexHandle handle, unsigned int nAddr, int value);
/* User-defined command with two one-byte values. */
MORVEX_EXPORT int MORVEX_CALL KelDoUserDefine(MorvexHandle handle, unsigned int nAddr, int value1,
                                              int value2);
/* Clear the module's flag (finger wait). */
MORVEX_EXPORT int MORVEX_CALL KelClearUlmFLAG(MorvexHandle handle, unsigned int nAddr);
/* Sensor light on (finger wait). */
MORVEX_EXPORT int MORVEX_CALL KelOpenLED(MorvexHandle handle, unsigned int nAddr);
/* Sensor light off (finger wait). */
MORVEX_EXPORT int MORVEX_CALL KelCloseLED(MorvexHandle handle, unsigned int nAddr);
/* Put the module into standby. */
MORVEX_EXPORT int MORVEX_CALL KelEnterStandBy(MorvexHandle handle, unsigned int nAddr);
/* Put the module into in-system programming mode. */
MORVEX_EXPORT int MORVEX_CALL KelEnterISP(MorvexHandle handle, unsigned int nAddr);
/* Echo: 0 when the module answers (finger wait). */
MORVEX_EXPORT int MORVEX_CALL KelGetEcho(MorvexHandle handle, unsigned int nAddr);
/* Self-test; its 3-byte record into record3 (must not be null). */
MORVEX_EXPORT int MORVEX_CALL KelSelfTest(MorvexHandle handle, unsigned int nAddr,
                                          unsigned char* record3);

/* ---- Automatic enrol and search -------------------------------------------------------------
 * Enrolment reads up to three acknowledges (each up to 160000 ms on the serial link): a
 * code of 32 or more announces another; the third is returned whatever it is. */

MORVEX_EXPORT int MORVEX_CALL KelAutoLogin(MorvexHandle handle, unsigned int nAddr, int value1,
                                           int value2, int value16, int value3);
MORVEX_EXPORT int MORVEX_CALL KelAutoLoginStabLight(MorvexHandle handle, unsigned int nAddr,
                                                    int value1, int value2, int value16,
                                                    int value3);
/* Module-run search; *templateFound (must not be null) and *score (may be null) always. */
MORVEX_EXPORT int MORVEX_CALL KelAutoSearch(MorvexHandle handle, unsigned int nAddr, int value1,
                                            int first16, int second16, int* templateFound,
                                            int* score);

#ifdef __cplusplus
}
#endif

#endif /* MORVEX_API_EX_H */
