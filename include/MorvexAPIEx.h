/*
 * MorvexAPIEx: host library for fingerprint sensor modules.
 *
 * One C API on Windows (a 32-bit DLL, __stdcall, undecorated exports, and a 64-bit DLL of
 * the same exports, x64 having one calling convention) and on Linux (shared library). Every
 * call returns a 32-bit status:
 *   0         success
 *   1..255    the module's confirmation code, passed through unchanged (KelErr2Str gives texts)
 *   -1        sending failed, a failed open, or a missing buffer the call tests before sending
 *   -2        no acceptable answer within the time limit (a bad serial checksum counts as none)
 *   -3        an answer arrived whose packet identifier is not the expected one
 *   -4        an argument out of range; nothing was sent
 *   -6/-7/-8  file create failed / file missing / short file write
 *
 * Threads: the library starts no threads. Calls on one handle must not overlap. Calls on two
 * handles may run on two threads at once (on the USB driver link too: its requests share one
 * process-wide event, which they take in turn, one request and its wait at a time): the
 * settings (trace switches, image and template sizes) are process-wide, so a setter changes
 * them for every caller, but reading and writing them never races; KelErr2Str's buffer is one
 * per thread.
 * Time limits and answers: each command waits for its answer within a time limit; on the
 * serial link the limit runs once for the packet header and again for the rest, so a
 * receive can take up to twice its limit (plus at most one byte's read time-out of 100 ms for
 * each), whatever anyone else sets on the line. Packets
 * carry no sequence number: an answer is matched to a command only by arriving after it, so
 * a duplicate answer that arrives late (after its command's limit ran out and the next
 * command was sent) can be taken as the next command's answer. An answer whose checksum
 * fails is not taken; another packet header among the bytes already read after it is.
 * Abandoning a call (a process killed or a thread given up in the middle of it) does not stop
 * the module: it finishes the command and still sends its answer or the rest of its data,
 * which the next command on the line would take for its own answer. Before the next command,
 * wait until the line has been quiet for a few hundred ms (at most the rest of the data's
 * wire time plus 8000 ms), or repeat a command whose answer came back spoiled.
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
 * 0: *handleOut holds the new handle. -1: failed, *handleOut untouched.
 * Serial ports on Linux: COM<n> is /dev/ttyS<n-1>, or the path in MORVEX_COM<n>; a pty master,
 * /dev/tty, the console and the virtual terminals (/dev/tty0../dev/tty63) are refused (-1).
 * Line settings that someone else changes are put back before the next command (commands
 * within 20 ms of the last check share it) and whenever a read's wait ends empty.
 * Serial servers: when the environment variable MORVEX_COM<portNumber> is tcp://HOST:PORT
 * (raw TCP) or rfc2217://HOST:PORT (Telnet with RFC 2217), port portNumber is that network
 * port (Linux and Windows). RFC 2217 needs the server to agree to binary mode both ways and to
 * the COM-PORT-OPTION, then sets the speed and 8N2 on the server's line; the open fails (-1)
 * when the server refuses any of these or has not answered all of them within 3 s of the
 * connection (KelAutoOpen: 3 s for each speed it tries). Raw TCP cannot set the line: the
 * server's configured speed holds, whatever baudMultiplier says, and baudMultiplier x 9600 is
 * taken as the estimate of that speed, for the wire time of what is written (a serial firmware
 * download's 5000 ms settle starts once its last byte has had its wire time, plus 100 ms for
 * the server). -1 also for an unknown host, a refused connection or none within 3 s. A dropped
 * connection, or binary mode withdrawn, fails each later call (-1 send, -2 no answer); the
 * next open connects again. The line carries the password in the clear. */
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

/* ---- Device discovery --------------------------------------------------------------------- */

/* The number of modules behind the maker's USB driver, 0..127, into *count (not written when
 * null). Always returns 0. DEVICE_USB opens take deviceIndex 0..count-1, in the order the
 * system lists the driver's interfaces (plugging and unplugging may change it); any other
 * index gives -1. On Linux there is no such driver: the count is 0 and every DEVICE_USB open
 * fails with -1, as on Windows without the driver.
 * On a DEVICE_USB handle, a command whose driver request does not complete within 2000 ms
 * gives up the link: that call and every later one on the handle fail (-1 for commands);
 * KelCloseDeviceEx still frees it. Data-phase calls there return the link's own results:
 * 0 done, -4 driver request not completed, -1 a part of a split transfer failed, 1 pipe not
 * open, 4 pipe write kept failing for 100 ms, 7 transfer length 0 or above 65536, 16 pipe
 * read failed 12 times. */
MORVEX_EXPORT int MORVEX_CALL KelGetUSBDevNum(int* count);

/* *count (not written when null) gets the number of mass-storage modules: those found by drive
 * letter and those found as disk interfaces added together (on Windows a module found both
 * ways counts twice). Every candidate disk is probed and closed again. Always 0. */
MORVEX_EXPORT int MORVEX_CALL KelGetUDiskNum(int* count);

/* Closes the handle in *handleOut (null and MORVEX_NO_HANDLE close nothing), then opens the
 * first module that answers: USB driver module 0, mass-storage module 0, then COM1 at 57600,
 * 115200, 38400, 19200 and 9600 bit/s, each with packet size 128. With checkPassword nonzero a
 * candidate counts only when it accepts the password (its bytes least significant first);
 * without it any working COM1 counts. 0: *handleOut holds the handle and *linkTypeOut (may be
 * null) its DEVICE_ type. -1: nothing opened, *handleOut null, *linkTypeOut untouched. */
MORVEX_EXPORT int MORVEX_CALL KelAutoOpen(MorvexHandle* handleOut, int* linkTypeOut,
                                          unsigned int nAddr, unsigned int password,
                                          int checkPassword);

/* ---- Raw exchange ------------------------------------------------------------------------ */

/* Writes frameLength (3..352) caller-framed bytes unchanged; nAddr is unused. With wantReply
 * nonzero, waits 8000 ms for an acknowledge and copies its data after the confirmation code
 * into replyData (may be null; up to 346 bytes). *replyDataLength (may be null) gets
 * the number of data bytes, 0 on every failure. 0 ok; -1 short/long/missing frame, no handle
 * or write failed (a serial line that takes no byte for 100 ms fails it too); -2 no answer
 * (or one too short to hold a code); -3 not an acknowledge; 1..255 the module's code. */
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

/* Text of any status code, in Simplified Chinese when the system default language is 0x0804
 * (on Linux: the first set of LC_ALL, LC_MESSAGES and LANG starts with zh_CN), else in English
 * ("Unknown error" for a code without a text of its own); zero-terminated code page 936 (GBK)
 * bytes, at most 80 with the zero. Never fails, never null: always the address of the calling
 * thread's own 132-byte buffer, valid until that thread's next call (or its end); do not free or
 * write it, copy the text to keep it. */
MORVEX_EXPORT char* MORVEX_CALL KelErr2Str(int code);

/* ---- Single-answer module commands ----------------------------------------------------------
 * Each sends one command to the module at nAddr and reads one acknowledge. Statuses:
 *   0 done; 1..255 the module's confirmation code (KelErr2Str gives its text);
 *   -1 not sent (no handle, write failed) or a missing buffer the call tests;
 *   -2 no acceptable answer in time (or one too short to hold a code); -3 the answer was
 *   not an acknowledge;
 *   -4 an argument out of range. -1 for a missing buffer, -2 and -4 from argument checks come
 *   before anything is sent.
 * Time limit 8000 ms unless stated; "finger wait" is 160000 ms on the serial link (the USB
 * links wait in their blocking device reads). On DEVICE_UDISK each request carries its limit,
 * at least 2000, as a time-out that the system reads in seconds (Windows and Linux alike): a
 * finger wait lasts up to 2000 s there, any other answer up to its limit in seconds. One-byte
 * parameters go out as their low 8 bits, 16-bit parameters as their low 16 bits, high byte first;
 * no range is tested unless stated. Returned 16-bit numbers are 0..65535. Out-parameters marked
 * "always" are written whenever an answer arrived (statuses 1..255 and -3, 0 where such an answer
 * is too short to hold them) and on status 0; all others only on status 0, and keep their content
 * otherwise. An answer with code 0 too short for the fields its command returns is -2, and nothing
 * is written. A null pointer marked "must not be null" gives -1, and nothing is sent. */

/* Captures an image into the module's image buffer (finger wait). 2: no finger. */
MORVEX_EXPORT int MORVEX_CALL KelGetImage(MorvexHandle handle, unsigned int nAddr);
/* Captures an image for enrolment (finger wait). */
MORVEX_EXPORT int MORVEX_CALL KelGetImage_Enroll(MorvexHandle handle, unsigned int nAddr);
/* The module's free capture variant (finger wait). */
MORVEX_EXPORT int MORVEX_CALL KelGetImageFree(MorvexHandle handle, unsigned int nAddr);
/* Captures a raw image (finger wait). Before sending, sets the process-wide image byte size
 * to 73728 (0x12000, a whole 256 x 288 image) for the next image upload, whatever the outcome;
 * width and height are left alone. */
MORVEX_EXPORT int MORVEX_CALL KelGetRawImage(MorvexHandle handle, unsigned int nAddr);
/* Extracts the features of the image into feature buffer bufferId (1..3 on the module; the low
 * 8 bits are sent, nothing is tested). */
MORVEX_EXPORT int MORVEX_CALL KelGenChar(MorvexHandle handle, unsigned int nAddr, int bufferId);
/* Binarises the image; value (low 8 bits) means what the module makes of it. */
MORVEX_EXPORT int MORVEX_CALL KelGenBinImage(MorvexHandle handle, unsigned int nAddr, int value);
/* Matches feature buffers 1 and 2. *score (may be null) always. 8: no match. */
MORVEX_EXPORT int MORVEX_CALL KelMatch(MorvexHandle handle, unsigned int nAddr, int* score);
/* Searches templateCount templates from firstTemplate (low 16 bits each) for feature buffer
 * bufferId. -4 without sending for bufferId outside 1..3 or a negative firstTemplate or
 * templateCount (a count of 0 is sent). *templateFound (must not be null) and *score (may be
 * null) always. 9: nothing found. */
MORVEX_EXPORT int MORVEX_CALL KelSearch(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                        int firstTemplate, int templateCount, int* templateFound,
                                        int* score);
/* The module's reporting search variant; arguments, checks and results as KelSearch. */
MORVEX_EXPORT int MORVEX_CALL KelSearchResBack(MorvexHandle handle, unsigned int nAddr,
                                               int bufferId, int firstTemplate, int templateCount,
                                               int* templateFound, int* score);
/* The module's fast search; arguments, checks and results as KelSearch. */
MORVEX_EXPORT int MORVEX_CALL KelHighSpeedSearch(MorvexHandle handle, unsigned int nAddr,
                                                 int bufferId, int firstTemplate, int templateCount,
                                                 int* templateFound, int* score);
/* Merges feature buffers 1 and 2 into one template, for KelStoreChar. */
MORVEX_EXPORT int MORVEX_CALL KelRegModule(MorvexHandle handle, unsigned int nAddr);
/* Stores feature buffer bufferId as template templateId of the library. -4 without sending
 * for bufferId < 1 or templateId < 0; otherwise the low 8 / low 16 bits are sent (300 goes out
 * as 0x2C, 65541 as 5). */
MORVEX_EXPORT int MORVEX_CALL KelStoreChar(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                           int templateId);
/* Loads template templateId into feature buffer bufferId; checks and truncation as
 * KelStoreChar. */
MORVEX_EXPORT int MORVEX_CALL KelLoadChar(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                          int templateId);
/* Deletes count templates from firstTemplate (low 16 bits each). -4 without sending for
 * firstTemplate < 0 or count < 1. */
MORVEX_EXPORT int MORVEX_CALL KelDelChar(MorvexHandle handle, unsigned int nAddr, int firstTemplate,
                                         int count);
/* Deletes every template of the library. */
MORVEX_EXPORT int MORVEX_CALL KelEmpty(MorvexHandle handle, unsigned int nAddr);
/* The number of stored templates into *count (must not be null), always. */
MORVEX_EXPORT int MORVEX_CALL KelTemplateNum(MorvexHandle handle, unsigned int nAddr, int* count);
/* Page `page` (low 8 bits) of the template index table: 32 bytes into buffer32 (32 bytes).
 * -1 without sending for a null buffer32. */
MORVEX_EXPORT int MORVEX_CALL KelReadIndexTable(MorvexHandle handle, unsigned int nAddr, int page,
                                                unsigned char* buffer32);
/* Enrolment run by the module; the template ID into *templateId (must not be null), always. */
MORVEX_EXPORT int MORVEX_CALL KelEnroll(MorvexHandle handle, unsigned int nAddr, int* templateId);
/* Identification run by the module; the template ID into *templateId (must not be null),
 * always. */
MORVEX_EXPORT int MORVEX_CALL KelIdentify(MorvexHandle handle, unsigned int nAddr, int* templateId);
/* The module's 16-byte parameter table into table16 (16 bytes), as received. -2 without
 * sending for a null table16. */
MORVEX_EXPORT int MORVEX_CALL KelReadParTable(MorvexHandle handle, unsigned int nAddr,
                                              unsigned char* table16);
/* Writes value to register reg (low 8 bits each; 4 baud multiplier, 5 security level,
 * 6 packet-size code). When the module answers 0 to register 6 (reg's low 8 bits), the
 * handle's data packet size becomes 32 << (value % 32); any other answer or register leaves
 * the handle alone. 26: invalid register number. */
MORVEX_EXPORT int MORVEX_CALL KelWriteReg(MorvexHandle handle, unsigned int nAddr, int reg,
                                          int value);
/* KelWriteReg of register 4. The port stays at the speed it was opened with: reopen it at
 * value x 9600 bit/s afterwards. */
MORVEX_EXPORT int MORVEX_CALL KelSetBaud(MorvexHandle handle, unsigned int nAddr, int value);
/* KelWriteReg of register 5. */
MORVEX_EXPORT int MORVEX_CALL KelSetSecurLevel(MorvexHandle handle, unsigned int nAddr, int value);
/* KelWriteReg of register 6: on 0 the handle's packet size follows (3 gives 256). */
MORVEX_EXPORT int MORVEX_CALL KelSetPacketSize(MorvexHandle handle, unsigned int nAddr, int value);
/* Sets the module password to password4 (4 bytes, must not be null, sent in array order).
 * The send trace shows the four bytes and the checksum as "**". */
MORVEX_EXPORT int MORVEX_CALL KelSetPwd(MorvexHandle handle, unsigned int nAddr,
                                        const unsigned char* password4);
/* Verifies password4 (4 bytes, must not be null) against the module's; waits 1000 ms.
 * 19: wrong password. Hidden from the send trace as KelSetPwd. */
MORVEX_EXPORT int MORVEX_CALL KelVfyPwd(MorvexHandle handle, unsigned int nAddr,
                                        const unsigned char* password4);
/* Gives the module the address newAddress4 (4 bytes, must not be null, array order, most
 * significant first). The library keeps no address: pass the new one as nAddr afterwards. */
MORVEX_EXPORT int MORVEX_CALL KelSetChipAddr(MorvexHandle handle, unsigned int nAddr,
                                             const unsigned char* newAddress4);
/* Random bytes from the module: every byte after the confirmation code (length field - 3;
 * none for a length field of 3 or less), at most 346, into buffer, which must hold 346 bytes
 * unless the caller knows the module sends fewer. -1 without sending for a null buffer. */
MORVEX_EXPORT int MORVEX_CALL KelGetRandomData(MorvexHandle handle, unsigned int nAddr,
                                               unsigned char* buffer);
/* The module's 32-byte mark into buffer32 (32 bytes, must not be null). */
MORVEX_EXPORT int MORVEX_CALL KelGetMark(MorvexHandle handle, unsigned int nAddr,
                                         unsigned char* buffer32);
/* Writes the 32 bytes of page32 to notepad page `page` (low 8 bits). -1 without sending for a
 * null page32. */
MORVEX_EXPORT int MORVEX_CALL KelWriteInfo(MorvexHandle handle, unsigned int nAddr, int page,
                                           const unsigned char* page32);
/* Reads notepad page `page` (low 8 bits) into buffer32 (32 bytes). -1 without sending for a
 * null buffer32. 28: no such page. */
MORVEX_EXPORT int MORVEX_CALL KelReadInfo(MorvexHandle handle, unsigned int nAddr, int page,
                                          unsigned char* buffer32);
/* Port control; value (low 8 bits) means what the module makes of it. */
MORVEX_EXPORT int MORVEX_CALL KelPortControl(MorvexHandle handle, unsigned int nAddr, int value);
/* The module's user-defined command with two values (low 8 bits each). */
MORVEX_EXPORT int MORVEX_CALL KelDoUserDefine(MorvexHandle handle, unsigned int nAddr, int value1,
                                              int value2);
/* Clears the module's flag (finger wait). */
MORVEX_EXPORT int MORVEX_CALL KelClearUlmFLAG(MorvexHandle handle, unsigned int nAddr);
/* Sensor light on (finger wait). */
MORVEX_EXPORT int MORVEX_CALL KelOpenLED(MorvexHandle handle, unsigned int nAddr);
/* Sensor light off (finger wait). */
MORVEX_EXPORT int MORVEX_CALL KelCloseLED(MorvexHandle handle, unsigned int nAddr);
/* Puts the module into standby. */
MORVEX_EXPORT int MORVEX_CALL KelEnterStandBy(MorvexHandle handle, unsigned int nAddr);
/* Puts the module into in-system programming mode. */
MORVEX_EXPORT int MORVEX_CALL KelEnterISP(MorvexHandle handle, unsigned int nAddr);
/* 0 when the module answers at all (finger wait). */
MORVEX_EXPORT int MORVEX_CALL KelGetEcho(MorvexHandle handle, unsigned int nAddr);
/* Self-test; the module's 3-byte record into record3 (3 bytes, must not be null). */
MORVEX_EXPORT int MORVEX_CALL KelSelfTest(MorvexHandle handle, unsigned int nAddr,
                                          unsigned char* record3);

/* ---- Template, information page and image transfer ------------------------------------------
 * A transfer command followed by a data phase: on DEVICE_COM an acknowledge (8000 ms), then
 * data packets of the handle's packet size; on DEVICE_USB and DEVICE_UDISK one raw block with
 * no acknowledge. Statuses as the single-answer commands, and:
 *   -2 also no data packet within 8000 ms, or the module sent more than the buffer may hold
 *      (the rest is read and dropped);
 *   -4 also a size the transfer cannot move (see each call), or a download on a handle whose
 *      packet size is outside 32..256; nothing is sent then;
 *   on the USB links the link's own block result, returned unchanged (0 done).
 * After a failure in mid-upload the buffer holds what arrived so far and the length is not
 * written. Sizes are process-wide settings, read at each call. */

/* The template length the USB links move (default 512); stored unchecked. Returns 0. */
MORVEX_EXPORT int MORVEX_CALL KelSetCharLen(int templateLength);
/* The template length setting into *templateLength. 0; -1 for a null pointer. */
MORVEX_EXPORT int MORVEX_CALL KelGetCharLen(int* templateLength);
/* Uploads feature buffer bufferId into templateBuffer and its length into *templateLength.
 * templateBuffer must hold 2048 bytes on DEVICE_COM (never more is stored) or the template
 * length on the USB links, where *templateLength is set to it before the transfer. -4 without
 * sending for bufferId < 1 (the low 8 bits go out), a null pointer, or on the USB links a
 * template length outside 1..65536. -3 a refusal came amid the data (all data still stored);
 * -2 the upload took over 8000 ms in all, or ended with no data (*templateLength 0). */
MORVEX_EXPORT int MORVEX_CALL KelUpChar(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                        unsigned char* templateBuffer, int* templateLength);
/* Downloads templateLength bytes of templateBytes into feature buffer bufferId; the USB links
 * send the template length setting's bytes: templateLength bytes of templateBytes (never
 * more are read), then zeros up to the template length. -4 without
 * sending for bufferId < 1, a null template, templateLength <= 0, no handle, or on the USB
 * links a template length outside 1..65536. */
MORVEX_EXPORT int MORVEX_CALL KelDownChar(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                          const unsigned char* templateBytes, int templateLength);
/* KelDownChar for testing a module with malformed traffic: on DEVICE_COM each PID_DATA packet
 * is written straight to the port with headerWord (low 16 bits) in place of EF 01, dataAddress
 * in place of nAddr and checksumWord in place of the sum unless its low 16 bits are 0; with
 * randomSwitch nonzero, bytes from the standard generator seeded with the time in seconds
 * instead. A cutPosition 0..P-1 (P the packet size) stops after that byte of the first packet
 * with -1; 350 (or any other value) never cuts. The end packet goes out normally.
 * EF01, nAddr, 0, 350, 0 give exactly KelDownChar's bytes. */
MORVEX_EXPORT int MORVEX_CALL KelDownChar_Test(MorvexHandle handle, unsigned int nAddr,
                                               int bufferId, const unsigned char* templateBytes,
                                               int templateLength, int dataAddress, int cutPosition,
                                               int headerWord, int checksumWord, int randomSwitch);
/* Uploads feature buffer bufferId (as KelUpChar, at most 2048 bytes; on the USB links -4 for a
 * template length above 2048) into the file fileName: the raw bytes, nothing added. Upload
 * failures come back unchanged and touch no file; -6 the file cannot be created (or fileName
 * is null); -8 fewer bytes written than uploaded. */
MORVEX_EXPORT int MORVEX_CALL KelUpChar2File(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                             const char* fileName);
/* Downloads the template file fileName into feature buffer bufferId as KelDownChar (the USB
 * links send the template length, zero-padded; -4 above 2048). -7 the file cannot be opened
 * (or fileName is null); -8 it holds more than 2048 bytes; -4 it is empty. Nothing is sent on
 * these refusals. */
MORVEX_EXPORT int MORVEX_CALL KelDownCharFromFile(MorvexHandle handle, unsigned int nAddr,
                                                  int bufferId, const char* fileName);
/* Reads the module's 512-byte information page into page512 (512 bytes; never more is
 * written). -1 without sending for a null page512. Statuses as KelUpChar. */
MORVEX_EXPORT int MORVEX_CALL KelReadInfPage(MorvexHandle handle, unsigned int nAddr,
                                             unsigned char* page512);

/* Sets the process-wide image width, height and byte size (default 256, 288, 73728), stored
 * unchecked; the transfers refuse sizes above 92160 bytes. Returns 0. */
MORVEX_EXPORT int MORVEX_CALL KelSetImgSize(int width, int height, int imageByteSize);
/* The three image settings. 0; -1 when any pointer is null. */
MORVEX_EXPORT int MORVEX_CALL KelGetImgSize(int* width, int* height, int* imageByteSize);
/* Uploads the module's image into imageBuffer (the image byte size S, one byte per pixel, rows
 * as the module sends them). DEVICE_COM carries 4 bits per pixel: pixels arrive as multiples
 * of 16 and *imageLength gets twice the packed bytes received; the USB links set *imageLength
 * to S before the transfer. -1 without sending for a null pointer; -4 without sending for S
 * outside 0..92160; -2 also a refusal amid the data (the image is still delivered), or more
 * than S/2 packed bytes from the module. Never writes more than S bytes. */
MORVEX_EXPORT int MORVEX_CALL KelUpImage(MorvexHandle handle, unsigned int nAddr,
                                         unsigned char* imageBuffer, int* imageLength);
/* Downloads an image of width x height bytes (image must hold them), last row first, so the
 * module gets rows in the order KelUpImage delivers them; length bytes (half as many packed
 * on DEVICE_COM, with 8 ms after each packet, 20 ms above 128 bytes) go out, those beyond
 * width x height as zeros. -2 without sending for a null image; -4 without sending for a
 * length, a width x height or (DEVICE_COM) an image byte size outside 0..92160. */
MORVEX_EXPORT int MORVEX_CALL KelDownImage(MorvexHandle handle, unsigned int nAddr,
                                           const unsigned char* image, int length);

/* ---- Automatic enrol and search -------------------------------------------------------------
 * Statuses and parameter truncation as the single-answer commands; no argument is tested. */

/* Automatic enrolment run by the module with value1, value2 (low 8 bits), value16 (low 16 bits)
 * and value3 (low 8 bits). Reads up to three acknowledges, each with a finger wait: a code of
 * 32 or more announces another, and the third is returned whatever it is. Returns the first
 * code below 32 (or -3), the third code, or -2 when an expected acknowledge does not come. */
MORVEX_EXPORT int MORVEX_CALL KelAutoLogin(MorvexHandle handle, unsigned int nAddr, int value1,
                                           int value2, int value16, int value3);
/* As KelAutoLogin, with the module's other enrolment procedure. */
MORVEX_EXPORT int MORVEX_CALL KelAutoLoginStabLight(MorvexHandle handle, unsigned int nAddr,
                                                    int value1, int value2, int value16,
                                                    int value3);
/* Automatic search run by the module with value1 (low 8 bits) and first16, second16 (low 16
 * bits each, where KelSearch puts its first template and count). *templateFound (must not be
 * null: -1 without sending) and *score (may be null) always, as KelSearch. 9: nothing found. */
MORVEX_EXPORT int MORVEX_CALL KelAutoSearch(MorvexHandle handle, unsigned int nAddr, int value1,
                                            int first16, int second16, int* templateFound,
                                            int* score);

/* ---- Firmware download ----------------------------------------------------------------------
 * Each sends one command, then the image: on DEVICE_COM as data packets of the handle's packet
 * size after the module's go-ahead (0 or 0xF0), ending with a 5000 ms pause, counted from
 * when the last byte has left the port, and a final acknowledge (0 is success, any other code
 * is returned); on the USB links as raw blocks with
 * no acknowledge at all, returning the link's own block result (0 done; the USB driver link
 * gives -4, -1, 1, 4, 7 or 16, mass storage 1: these are not confirmation codes). Statuses:
 * -1 sending failed; -2 a null image or a length below 1 (nothing sent), or no acknowledge on
 * the serial link; -3 an answer that is not an acknowledge; -4 nothing sent because the handle's
 * packet size is outside 32..256 (serial) or the code does not fit the image; 1..255 the
 * module's refusal. Every call blocks for the whole download, at least 5 s on the serial link.
 *
 * progress: null, or the caller's progress bar, which receives positions 0..100 in order (the
 * call waits until each is shown; the bar's thread must be processing messages).
 *   Windows: a pointer to the window-framework object (CWnd) of a progress-bar control, from a
 *   framework of the caller's platform (x86 or x64) in either common object layout, or the
 *   control's HWND itself; it gets
 *   PBM_SETPOS (position, 0). A value that names no window gets nothing; the download goes on.
 *   Linux: a pointer to a MorvexProgress, whose setPosition (if not null) is called with its
 *   context and the position on the calling thread. */
#if !defined(_WIN32)
typedef struct MorvexProgress {
  void (*setPosition)(void* context, int position);
  void* context;
} MorvexProgress;
#endif

/* Burns a code image: mode (low 8 bits) goes to the module. code (must hold codeLength bytes)
 * is byte-swapped in place, every 16-bit word (an odd last byte stays), once the command is
 * sent, and stays so. DEVICE_COM sends a 65792-byte image: the code, then zeros; the USB links
 * one 73728-byte block, likewise padded. -2 without sending for a null code; -4 without sending
 * for a negative codeLength or one above the image (65792 serial, 73728 USB). No progress. */
MORVEX_EXPORT int MORVEX_CALL KelBurnCode(MorvexHandle handle, unsigned int nAddr, int mode,
                                          unsigned char* code, int codeLength);
/* KelBurnCode with mode 1. */
MORVEX_EXPORT int MORVEX_CALL KelUpdatOnline(MorvexHandle handle, unsigned int nAddr,
                                             unsigned char* code, int codeLength);
/* Downloads dataLength bytes of data (read only) to targetAddress in the module; option (low 8
 * bits) goes to the module. USB links: 4096-byte framed blocks, 100 ms apart, progress after
 * each. Serial: progress after each data packet but the last, and 100 after the final
 * acknowledge whatever it says (none without one). */
MORVEX_EXPORT int MORVEX_CALL KelDownElfData(MorvexHandle handle, unsigned int nAddr,
                                             unsigned int targetAddress, const unsigned char* data,
                                             int dataLength, int option, void* progress);
/* As KelDownElfData, with the module's other download command; on the serial link the module
 * also acknowledges every 4096 bytes, and any code but 0 there ends the call with that code. */
MORVEX_EXPORT int MORVEX_CALL KelDownElfDataX(MorvexHandle handle, unsigned int nAddr,
                                              unsigned int targetAddress, const unsigned char* data,
                                              int dataLength, int option, void* progress);
/* Exercises a progress bar without a module: positions 0, then 0, 5, ..., 100, each followed
 * by a pause of delay ms (a negative delay counts as 0). Null progress: returns at once.
 * Returns 0. */
MORVEX_EXPORT int MORVEX_CALL KelTestPro(void* progress, int delay);
/* ---- Bitmap files and drawing --------------------------------------------------------------
 * One layout: 8-bit grey bitmap, 1078-byte header (offset 1078, grey ramp palette, the file
 * size 1078 + width x height and the pixel-data size width x height in their fields), rows of
 * exactly width bytes (no padding), the image's last row stored first, so a viewer shows row 0
 * of the image at the top. Images are one byte per pixel, row 0 first. */

/* Writes image (width x height bytes of the process-wide image size, 256 x 288 by default) to
 * fileName, created or truncated: 1078 + width x height bytes. 0 done; -6 the file cannot be
 * created (or fileName is null); -1 image is null; -4 a negative width or height setting (no
 * file is made). A width or height of 0 writes the header alone. Short writes are not
 * reported. */
MORVEX_EXPORT int MORVEX_CALL KelImgData2BMP(const unsigned char* image, const char* fileName);

/* Reads the image byte size setting's worth of pixel bytes (73728 by default) from offset 1078
 * of fileName into image, as stored (last row first), without looking at the header; a longer
 * file is read in part. The first argument is unused. 0 done and *length (may be null) = the
 * byte size; -1 a null fileName or image, a missing file, or a file too short; -4 a negative
 * byte size setting (nothing read). A byte size of 0 reads nothing: 0 with *length 0. */
MORVEX_EXPORT int MORVEX_CALL KelGetImgDataFromBMP(MorvexHandle unused, const char* fileName,
                                                   unsigned char* image, int* length);

/* Builds the bitmap of a 256 x 288 image (73728 bytes, whatever the image size settings say)
 * into bitmap: 74806 bytes written, *size untouched. With image or bitmap null, only sets
 * *size (may be null) to 75258, the buffer size to allocate. Always 0. */
MORVEX_EXPORT int MORVEX_CALL KelFingerData2BMPData(const unsigned char* image,
                                                    unsigned char* bitmap, int* size);

/* Paints a 256 x 288 image (73728 bytes) once, unscaled, at the top-left of window's client
 * area (not repainted later). window: an HWND on Windows; on Linux an X11 Window id cast to a
 * pointer, drawn on the display named by DISPLAY, with libX11 loaded at run time. 0 drawn;
 * 21 not drawn: no memory (after a message box "Error alloc memory!"), a null image, or on
 * Linux no libX11, no display or no such window. A bad HWND is not detected. Calls must not
 * overlap. */
MORVEX_EXPORT int MORVEX_CALL KelShowFingerData(void* window, const unsigned char* image);

/* ---- Convenience calls -----------------------------------------------------------------------
 * Fixed sequences of the calls above for simple callers, always with nAddr 0xFFFFFFFF. */

/* Opens the first module on the mass-storage link with 128-byte data packets:
 * KelOpenDeviceEx(handleOut, DEVICE_UDISK, 0, 0, 2, 0). 0 opened; -1 failed. */
MORVEX_EXPORT int MORVEX_CALL Daru_OpenDevice(MorvexHandle* handleOut);

/* Sets the process-wide cancel flag: the capture wait running in Daru_Capture or Daru_GenChar
 * on any handle (on another thread) returns 3 after its next no-finger answer. A cancel made
 * while no capture wait runs is cleared when the next one starts. The argument is ignored.
 * Always 0. */
MORVEX_EXPORT int MORVEX_CALL Daru_Cancel(int ignored);

/* Light on, then KelGetImageFree every 100 ms while it answers 2 (no finger); any other
 * answer ends the wait. Then KelUpImage(image, imageLength) and light off. image must hold the
 * image byte size (73728 bytes by default). -1 without sending for a null image or imageLength;
 * 3 cancelled by Daru_Cancel (nothing uploaded, light left on); else the status of KelUpImage. */
MORVEX_EXPORT int MORVEX_CALL Daru_Capture(MorvexHandle handle, unsigned char* image,
                                           int* imageLength);

/* Enrols a finger: a capture as Daru_Capture's into feature buffer 1 (KelGenChar), light off,
 * 1000 ms for the finger to be placed again, a second capture into buffer 2, KelRegModule,
 * then KelUpChar of buffer 1 into templateBuffer (the template length, 512 bytes by default)
 * and *templateLength. 3 cancelled; else the first non-zero status of KelGenChar or
 * KelRegModule; else that of KelUpChar (-4 for a null pointer). */
MORVEX_EXPORT int MORVEX_CALL Daru_GenChar(MorvexHandle handle, unsigned char* templateBuffer,
                                           int* templateLength);

/* KelImgData2BMP(image, fileName): 0, -6 the file cannot be created, -1 image null, -4 a
 * negative image size setting. */
MORVEX_EXPORT int MORVEX_CALL Daru_MakeBMP(const unsigned char* image, const char* fileName);

#ifdef __cplusplus
}
#endif

#endif /* MORVEX_API_EX_H */
