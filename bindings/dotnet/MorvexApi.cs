// C# declarations of MorvexAPIEx, and a small wrapper over them.
//
// MorvexApi: every export of include/MorvexAPIEx.h, one to one, with the header's names and
// constants; the header is the manual for each call (statuses, what each buffer must hold).
// MorvexModule: one open module as an IDisposable object whose calls throw MorvexException
// (carrying the status) instead of returning it:
//
//     using (var m = MorvexModule.OpenSerial(1, 57600)) { ... }   // C# 8: using var m = ...
//
// Windows: MorvexAPIEx.dll comes as a 32-bit (x86) and a 64-bit (x64) DLL, and a process loads
// only its own kind. The declarations are the same for both (handles and pointers are IntPtr,
// every other argument a 32-bit int). An AnyCPU program ships both, in x86\ and x64\ beside
// its .exe (or runtimes\win-x86\native and runtimes\win-x64\native), and the wrapper loads
// the one of the running process before its first call (MorvexApi.LoadPlatformLibrary).
// Linux/Mono: "MorvexAPIEx" is found as libMorvexAPIEx.so on the loader's path
// (LD_LIBRARY_PATH) or through a <dllmap> in the program's .config file.
// Written in C# 6 so that Mono's mcs compiles it as well as current compilers.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Microsoft.Win32.SafeHandles;

namespace Morvex
{
    public static class MorvexApi
    {
        public const string Library = "MorvexAPIEx";

        // Link types of KelOpenDeviceEx.
        public const int DEVICE_USB = 0;
        public const int DEVICE_COM = 1;
        public const int DEVICE_UDISK = 2;

        // Packet identifiers.
        public const int PID_COMMAND = 0x01;
        public const int PID_DATA = 0x02;
        public const int PID_ACK = 0x07;
        public const int PID_END_DATA = 0x08;

        // Host status codes; 1..255 are the module's confirmation codes.
        public const int MORVEX_OK = 0;
        public const int MORVEX_ERR_SEND = -1;
        public const int MORVEX_ERR_RECEIVE = -2;
        public const int MORVEX_ERR_IDENTIFIER = -3;
        public const int MORVEX_ERR_ARGUMENT = -4;
        public const int MORVEX_ERR_SECURITY_LEVEL = -5;
        public const int MORVEX_ERR_FILE_CREATE = -6;
        public const int MORVEX_ERR_FILE_MISSING = -7;
        public const int MORVEX_ERR_FILE_SIZE = -8;
        public const int MORVEX_ERR_MEMORY = -9;

        // nAddr that reaches any module.
        public const uint AnyAddress = 0xFFFFFFFF;

        // Null and this value mean "no handle" everywhere.
        public static readonly IntPtr MORVEX_NO_HANDLE = new IntPtr(-1);

        // 32-bit: the callee pops its arguments. A 64-bit process has one convention and
        // ignores this.
        private const CallingConvention Stdcall = CallingConvention.StdCall;

        // ---- Opening and closing ----
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelOpenDeviceEx(ref IntPtr handleOut, int linkType, int portNumber,
                                                 int baudMultiplier, int packetSizeCode,
                                                 int deviceIndex);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelCloseDeviceEx(IntPtr handle);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int Daru_CloseDevice(IntPtr handle);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int NolSetPackSize(IntPtr handle, int packetSizeCode);

        // ---- Device discovery ----
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGetUSBDevNum(ref int count);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGetUDiskNum(ref int count);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelAutoOpen(ref IntPtr handleOut, ref int linkTypeOut, uint nAddr,
                                             uint password, int checkPassword);

        // ---- Raw exchange ----
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int Kel_SB(IntPtr handle, uint nAddr, [In] byte[] frameBytes,
                                        int frameLength, [In, Out] byte[] replyData,
                                        ref int replyDataLength, int wantReply);

        // ---- Tracing and status texts ----
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelEnableTestMsg(int sendSwitch, int receiveSwitch);
        // Code page 936 bytes in the calling thread's buffer: read them with ErrorText.
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern IntPtr KelErr2Str(int code);

        // ---- Single-answer module commands ----
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGetImage(IntPtr handle, uint nAddr);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGetImage_Enroll(IntPtr handle, uint nAddr);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGetImageFree(IntPtr handle, uint nAddr);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGetRawImage(IntPtr handle, uint nAddr);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGenChar(IntPtr handle, uint nAddr, int bufferId);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGenBinImage(IntPtr handle, uint nAddr, int value);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelMatch(IntPtr handle, uint nAddr, ref int score);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelSearch(IntPtr handle, uint nAddr, int bufferId, int firstTemplate,
                                           int templateCount, ref int templateFound, ref int score);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelSearchResBack(IntPtr handle, uint nAddr, int bufferId,
                                                  int firstTemplate, int templateCount,
                                                  ref int templateFound, ref int score);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelHighSpeedSearch(IntPtr handle, uint nAddr, int bufferId,
                                                    int firstTemplate, int templateCount,
                                                    ref int templateFound, ref int score);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelRegModule(IntPtr handle, uint nAddr);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelStoreChar(IntPtr handle, uint nAddr, int bufferId, int templateId);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelLoadChar(IntPtr handle, uint nAddr, int bufferId, int templateId);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelDelChar(IntPtr handle, uint nAddr, int firstTemplate, int count);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelEmpty(IntPtr handle, uint nAddr);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelTemplateNum(IntPtr handle, uint nAddr, ref int count);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelReadIndexTable(IntPtr handle, uint nAddr, int page,
                                                   [Out] byte[] buffer32);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelEnroll(IntPtr handle, uint nAddr, ref int templateId);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelIdentify(IntPtr handle, uint nAddr, ref int templateId);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelReadParTable(IntPtr handle, uint nAddr, [Out] byte[] table16);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelWriteReg(IntPtr handle, uint nAddr, int reg, int value);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelSetBaud(IntPtr handle, uint nAddr, int value);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelSetSecurLevel(IntPtr handle, uint nAddr, int value);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelSetPacketSize(IntPtr handle, uint nAddr, int value);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelSetPwd(IntPtr handle, uint nAddr, [In] byte[] password4);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelVfyPwd(IntPtr handle, uint nAddr, [In] byte[] password4);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelSetChipAddr(IntPtr handle, uint nAddr, [In] byte[] newAddress4);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGetRandomData(IntPtr handle, uint nAddr, [Out] byte[] buffer);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGetMark(IntPtr handle, uint nAddr, [Out] byte[] buffer32);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelWriteInfo(IntPtr handle, uint nAddr, int page,
                                              [In] byte[] page32);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelReadInfo(IntPtr handle, uint nAddr, int page,
                                             [Out] byte[] buffer32);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelPortControl(IntPtr handle, uint nAddr, int value);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelDoUserDefine(IntPtr handle, uint nAddr, int value1, int value2);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelClearUlmFLAG(IntPtr handle, uint nAddr);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelOpenLED(IntPtr handle, uint nAddr);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelCloseLED(IntPtr handle, uint nAddr);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelEnterStandBy(IntPtr handle, uint nAddr);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelEnterISP(IntPtr handle, uint nAddr);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGetEcho(IntPtr handle, uint nAddr);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelSelfTest(IntPtr handle, uint nAddr, [Out] byte[] record3);

        // ---- Template, information page and image transfer ----
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelSetCharLen(int templateLength);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGetCharLen(ref int templateLength);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelUpChar(IntPtr handle, uint nAddr, int bufferId,
                                           [Out] byte[] templateBuffer, ref int templateLength);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelDownChar(IntPtr handle, uint nAddr, int bufferId,
                                             [In] byte[] templateBytes, int templateLength);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelDownChar_Test(IntPtr handle, uint nAddr, int bufferId,
                                                  [In] byte[] templateBytes, int templateLength,
                                                  int dataAddress, int cutPosition, int headerWord,
                                                  int checksumWord, int randomSwitch);
        // File names go out in the system's ANSI code page (UTF-8 on Linux); a name that code
        // page cannot hold is refused rather than mapped to a look-alike.
        [DllImport(Library, CallingConvention = Stdcall, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int KelUpChar2File(IntPtr handle, uint nAddr, int bufferId,
                                                string fileName);
        [DllImport(Library, CallingConvention = Stdcall, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int KelDownCharFromFile(IntPtr handle, uint nAddr, int bufferId,
                                                     string fileName);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelReadInfPage(IntPtr handle, uint nAddr, [Out] byte[] page512);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelSetImgSize(int width, int height, int imageByteSize);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelGetImgSize(ref int width, ref int height, ref int imageByteSize);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelUpImage(IntPtr handle, uint nAddr, [Out] byte[] imageBuffer,
                                            ref int imageLength);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelDownImage(IntPtr handle, uint nAddr, [In] byte[] image,
                                              int length);

        // ---- Automatic enrol and search ----
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelAutoLogin(IntPtr handle, uint nAddr, int value1, int value2,
                                              int value16, int value3);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelAutoLoginStabLight(IntPtr handle, uint nAddr, int value1,
                                                       int value2, int value16, int value3);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelAutoSearch(IntPtr handle, uint nAddr, int value1, int first16,
                                               int second16, ref int templateFound, ref int score);

        // ---- Firmware download ----
        // progress: IntPtr.Zero, or on Windows a progress bar's window handle (a WinForms
        // ProgressBar's Handle) or a framework CWnd*; on Linux a MorvexProgress (ProgressCallback).
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelBurnCode(IntPtr handle, uint nAddr, int mode,
                                             [In, Out] byte[] code, int codeLength);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelUpdatOnline(IntPtr handle, uint nAddr, [In, Out] byte[] code,
                                                int codeLength);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelDownElfData(IntPtr handle, uint nAddr, uint targetAddress,
                                                [In] byte[] data, int dataLength, int option,
                                                IntPtr progress);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelDownElfDataX(IntPtr handle, uint nAddr, uint targetAddress,
                                                 [In] byte[] data, int dataLength, int option,
                                                 IntPtr progress);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelTestPro(IntPtr progress, int delay);

        // ---- Bitmap files and drawing ----
        [DllImport(Library, CallingConvention = Stdcall, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int KelImgData2BMP([In] byte[] image, string fileName);
        [DllImport(Library, CallingConvention = Stdcall, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int KelGetImgDataFromBMP(IntPtr unused, string fileName,
                                                      [Out] byte[] image, ref int length);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelFingerData2BMPData([In] byte[] image, [Out] byte[] bitmap,
                                                       ref int size);
        // window: an HWND on Windows (a Control's Handle), an X11 window id on Linux.
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int KelShowFingerData(IntPtr window, [In] byte[] image);

        // ---- Convenience calls ----
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int Daru_OpenDevice(ref IntPtr handleOut);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int Daru_Cancel(int ignored);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int Daru_Capture(IntPtr handle, [Out] byte[] image, ref int imageLength);
        [DllImport(Library, CallingConvention = Stdcall)]
        public static extern int Daru_GenChar(IntPtr handle, [Out] byte[] templateBuffer,
                                              ref int templateLength);
        [DllImport(Library, CallingConvention = Stdcall, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int Daru_MakeBMP([In] byte[] image, string fileName);

        // ---- Which DLL: x86 or x64 ----

        // The platform of this process as Windows names it: "x64" or "x86".
        public static string ProcessPlatform
        {
            get { return IntPtr.Size == 8 ? "x64" : "x86"; }
        }

        // Where LoadPlatformLibrary looks, in order, for a process of `platform` ("x86" or
        // "x64"): <folder>\<platform>\MorvexAPIEx.dll, then the NuGet layout
        // <folder>\runtimes\win-<platform>\native\MorvexAPIEx.dll.
        public static string[] PlatformLibraryPaths(string folder, string platform)
        {
            const string file = Library + ".dll";
            return new[]
            {
                Path.Combine(folder, platform, file),
                Path.Combine(folder, "runtimes", "win-" + platform, "native", file),
            };
        }

        // The platform a DLL or program is built for, from its PE header: "x86", "x64",
        // "arm64", or null when the file is no Windows image (or unreadable).
        public static string PlatformOfImage(string path)
        {
            const int peOffsetAt = 0x3C;
            try
            {
                using (var file = new FileStream(path, FileMode.Open, FileAccess.Read))
                using (var reader = new BinaryReader(file))
                {
                    if (file.Length < peOffsetAt + 4 || reader.ReadUInt16() != 0x5A4D) return null;
                    file.Position = peOffsetAt;
                    long pe = reader.ReadUInt32();
                    if (pe + 6 > file.Length) return null;
                    file.Position = pe;
                    if (reader.ReadUInt32() != 0x00004550) return null;  // "PE\0\0"
                    switch (reader.ReadUInt16())
                    {
                        case 0x014C: return "x86";
                        case 0x8664: return "x64";
                        case 0xAA64: return "arm64";
                        default: return null;
                    }
                }
            }
            catch (IOException)
            {
                return null;
            }
            catch (UnauthorizedAccessException)
            {
                return null;
            }
        }

        private static readonly object loadLock = new object();
        private static bool platformLibraryChosen;
        private static string platformLibrary;

        // Windows: loads the MorvexAPIEx.dll of this process's platform from the application's
        // folder (PlatformLibraryPaths), so that every later call finds that one; returns its
        // path. Null where there is nothing to choose: not Windows, or neither folder holds
        // the DLL (the system's own search then finds the one beside the program). Only the
        // application's folder is searched, never the current directory. Throws
        // BadImageFormatException when the DLL there is of the other platform. Call it once
        // before the first MorvexApi call; MorvexModule's opens call it themselves.
        public static string LoadPlatformLibrary(string applicationFolder = null)
        {
            lock (loadLock)
            {
                if (platformLibraryChosen && applicationFolder == null) return platformLibrary;
                string found = null;
                if (Environment.OSVersion.Platform == PlatformID.Win32NT)
                {
                    found = ChoosePlatformLibrary(
                        applicationFolder ?? AppDomain.CurrentDomain.BaseDirectory,
                        ProcessPlatform, LoadByPath);
                }
                platformLibraryChosen = true;
                platformLibrary = found;
                return found;
            }
        }

        // The first of PlatformLibraryPaths that exists, loaded with `load` (0 or the system's
        // error); null when none exists.
        private static string ChoosePlatformLibrary(string folder, string platform,
                                                    Func<string, int> load)
        {
            foreach (string candidate in PlatformLibraryPaths(folder, platform))
            {
                if (!File.Exists(candidate)) continue;
                int error = load(candidate);
                if (error != 0) throw LoadFailure(candidate, platform, error);
                return candidate;
            }
            return null;
        }

        private static int LoadByPath(string path)
        {
            return WindowsLoader.LoadLibraryW(path) != IntPtr.Zero ? 0 : Marshal.GetLastWin32Error();
        }

        // The platform read from the file names a DLL of the other platform; ERROR_BAD_EXE_FORMAT
        // (193) without that is some other bad image.
        private static Exception LoadFailure(string path, string processPlatform, int error)
        {
            const int badExeFormat = 193;
            string platform = PlatformOfImage(path);
            if (platform != null && platform != processPlatform)
            {
                return new BadImageFormatException(
                    path + " is an " + platform + " DLL and this process is " + processPlatform +
                        ": a " + (processPlatform == "x64" ? "64" : "32") +
                        "-bit process loads only the " + processPlatform +
                        " MorvexAPIEx.dll (error " + error + ")",
                    path);
            }
            if (error == badExeFormat)
                return new BadImageFormatException(path + " is not a DLL this process can load " +
                                                   "(error " + error + ")", path);
            return new DllNotFoundException(path + " could not be loaded (error " + error + ")");
        }

        // ---- Status texts as strings ----

        // The text of a status code: KelErr2Str's code page 936 bytes, decoded.
        public static string ErrorText(int code)
        {
            return DecodeCodePage936(KelErr2Str(code));
        }

        // A zero-terminated code page 936 (GBK) string; KelErr2Str's are at most 80 bytes.
        public static string DecodeCodePage936(IntPtr text)
        {
            if (text == IntPtr.Zero) return string.Empty;
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return CodePage936.GetString(bytes);
        }

        private static Encoding codePage936;

        private static Encoding CodePage936
        {
            get
            {
                if (codePage936 == null) codePage936 = FindCodePage936();
                return codePage936;
            }
        }

        // .NET Framework has code page 936 built in and Mono in its I18N.CJK assembly; .NET
        // Core and .NET 5+ only once the code-pages provider is registered, which is looked
        // up by name so that this file needs no package reference to compile.
        private static Encoding FindCodePage936()
        {
            try
            {
                return Encoding.GetEncoding(936);
            }
            catch (NotSupportedException) { }
            catch (ArgumentException) { }
            Type providerType = Type.GetType(
                "System.Text.CodePagesEncodingProvider, System.Text.Encoding.CodePages");
            PropertyInfo instance = providerType == null ? null : providerType.GetProperty("Instance");
            var provider = instance == null ? null : instance.GetValue(null, null) as EncodingProvider;
            if (provider != null)
            {
                Encoding.RegisterProvider(provider);
                return Encoding.GetEncoding(936);
            }
            throw new NotSupportedException(
                "Code page 936 is not available: on Mono install I18N.CJK (Debian: " +
                "libmono-i18n-cjk4.0-cil); on .NET reference System.Text.Encoding.CodePages.");
        }
    }

    internal static class WindowsLoader
    {
        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        internal static extern IntPtr LoadLibraryW(string path);
    }

    // A status other than success, from the call named in Function.
    public class MorvexException : Exception
    {
        public MorvexException(string function, int status) : this(function, status, null)
        {
        }

        // device: what the call was opening ("COM3 (/dev/ttyUSB0)"), put first in the message.
        public MorvexException(string function, int status, string device)
            : base((device == null ? "" : device + ": ") + function + " failed: " + status +
                   " (" + MorvexApi.ErrorText(status) + ")")
        {
            Function = function;
            Status = status;
            Device = device;
        }

        public string Function { get; private set; }

        // A host status (MORVEX_ERR_*, negative) or the module's confirmation code (1..255).
        public int Status { get; private set; }

        // The port or device of a failed open, else null.
        public string Device { get; private set; }
    }

    // The module refused the password (confirmation code 19).
    public class WrongPasswordException : MorvexException
    {
        public WrongPasswordException(string function, int status) : base(function, status)
        {
        }
    }

    // The module handle, closed with KelCloseDeviceEx even when Dispose is never called
    // (unless it was wrapped without ownership).
    public sealed class MorvexSafeHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        public MorvexSafeHandle(IntPtr handle) : this(handle, true)
        {
        }

        public MorvexSafeHandle(IntPtr handle, bool ownsHandle) : base(ownsHandle)
        {
            SetHandle(handle);
        }

        protected override bool ReleaseHandle()
        {
            return MorvexApi.KelCloseDeviceEx(handle) == MorvexApi.MORVEX_OK;
        }
    }

    // A template slot found by a search, with the module's score.
    public struct SearchResult
    {
        public SearchResult(int templateId, int score) : this()
        {
            TemplateId = templateId;
            Score = score;
        }

        public int TemplateId { get; private set; }
        public int Score { get; private set; }
    }

    // One open module. Calls on one module must not overlap; calls on two may. Every method
    // that hands the library an array checks it against what the library will read or write
    // (ArgumentException before the call), since no call takes a capacity.
    public sealed class MorvexModule : IDisposable
    {
        public const int NoFinger = 2;        // KelGetImage: nothing on the sensor
        public const int NoMatch = 8;         // KelMatch
        public const int NothingFound = 9;    // KelSearch
        public const int WrongPassword = 19;  // KelVfyPwd
        public const int SerialTemplateCapacity = 2048;
        public const int NotepadPageBytes = 32;
        public const int IndexPageBytes = 32;  // one bit a slot: 256 slots a page
        public const int IndexPages = 256;     // the page number is one byte
        // The pause between two captures of a finger wait, as Daru_Capture polls.
        public static readonly TimeSpan FingerPollInterval = TimeSpan.FromMilliseconds(100);
        // The library size assumed when the parameter table gives none.
        private const int AssumedLibrarySize = 1000;
        private const int LibrarySizeAt = 4;  // in the parameter table, 16 bits, high byte first

        private readonly MorvexSafeHandle handle;

        private MorvexModule(IntPtr opened, bool ownsHandle, int? linkType)
        {
            handle = new MorvexSafeHandle(opened, ownsHandle);
            Address = MorvexApi.AnyAddress;
            LinkType = linkType;
        }

        // The module address every command carries (AnyAddress reaches any module).
        public uint Address { get; set; }

        // DEVICE_USB, DEVICE_COM or DEVICE_UDISK; null for a wrapped handle of unknown link.
        public int? LinkType { get; private set; }

        // The raw handle, for calls of MorvexApi that the wrapper does not cover.
        public IntPtr Handle
        {
            get
            {
                if (handle.IsClosed) throw new ObjectDisposedException("MorvexModule");
                return handle.DangerousGetHandle();
            }
        }

        // Serial port `port` (COM<port>, 1..16) at bitsPerSecond, a multiple of 9600 up to
        // 12 x 9600; packetSizeCode 0..3 gives data packets of 32..256 bytes. A failed open
        // names the port (and what MORVEX_COM<port> makes of it) in the exception.
        public static MorvexModule OpenSerial(int port, int bitsPerSecond, int packetSizeCode = 2)
        {
            if (bitsPerSecond <= 0 || bitsPerSecond % 9600 != 0)
                throw new ArgumentOutOfRangeException("bitsPerSecond", bitsPerSecond,
                                                      "a multiple of 9600 bit/s");
            return Open(MorvexApi.DEVICE_COM, port, bitsPerSecond / 9600, packetSizeCode, 0,
                        SerialPortName(port));
        }

        // Module `index` behind the maker's USB driver (KelGetUSBDevNum counts them).
        public static MorvexModule OpenUsb(int index, int packetSizeCode = 2)
        {
            return Open(MorvexApi.DEVICE_USB, 0, 0, packetSizeCode, index,
                        "USB driver module " + index);
        }

        // Mass-storage module `index` (KelGetUDiskNum counts them).
        public static MorvexModule OpenUDisk(int index, int packetSizeCode = 2)
        {
            return Open(MorvexApi.DEVICE_UDISK, 0, 0, packetSizeCode, index,
                        "mass-storage module " + index);
        }

        // The first module that answers, as KelAutoOpen looks (USB driver, mass storage, then
        // COM1 at each speed). With a password (as written, 0x0A0B0C0D for the bytes 0A 0B 0C
        // 0D), only a module that accepts it counts.
        public static MorvexModule AutoOpen(uint? password = null)
        {
            MorvexApi.LoadPlatformLibrary();
            IntPtr opened = IntPtr.Zero;
            int linkType = -1;
            uint inMemoryOrder = password.HasValue ? ReverseBytes(password.Value) : 0;
            int status = MorvexApi.KelAutoOpen(ref opened, ref linkType, MorvexApi.AnyAddress,
                                               inMemoryOrder, password.HasValue ? 1 : 0);
            if (status != MorvexApi.MORVEX_OK)
                throw new MorvexException("KelAutoOpen", status,
                                          password.HasValue ? "no module that takes the password"
                                                            : "no module");
            return new MorvexModule(opened, true, linkType);
        }

        // Wraps a handle the caller opened (KelOpenDeviceEx, Daru_OpenDevice, KelAutoOpen).
        // With ownsHandle the module closes it on Dispose; without, the caller still does.
        public static MorvexModule FromHandle(IntPtr opened, bool ownsHandle = true,
                                              int? linkType = null)
        {
            if (opened == IntPtr.Zero || opened == MorvexApi.MORVEX_NO_HANDLE)
                throw new ArgumentException("not an open handle", "opened");
            return new MorvexModule(opened, ownsHandle, linkType);
        }

        // "COM3", with the device or server that MORVEX_COM3 names, or on Linux the tty the
        // port stands for.
        public static string SerialPortName(int port)
        {
            string name = "COM" + port;
            string named = Environment.GetEnvironmentVariable("MORVEX_COM" + port);
            if (!string.IsNullOrEmpty(named)) return name + " (" + named + ")";
            if (Environment.OSVersion.Platform == PlatformID.Unix && port >= 1)
                return name + " (/dev/ttyS" + (port - 1) + ")";
            return name;
        }

        private static MorvexModule Open(int linkType, int port, int baudMultiplier,
                                         int packetSizeCode, int index, string device)
        {
            MorvexApi.LoadPlatformLibrary();
            IntPtr opened = IntPtr.Zero;
            int status = MorvexApi.KelOpenDeviceEx(ref opened, linkType, port, baudMultiplier,
                                                   packetSizeCode, index);
            if (status != MorvexApi.MORVEX_OK)
                throw new MorvexException("KelOpenDeviceEx", status, device);
            return new MorvexModule(opened, true, linkType);
        }

        private static uint ReverseBytes(uint value)
        {
            return (value & 0xFF) << 24 | (value & 0xFF00) << 8 | (value >> 8 & 0xFF00) |
                   value >> 24;
        }

        public void Dispose()
        {
            handle.Dispose();
        }

        private static void Check(string function, int status)
        {
            if (status != MorvexApi.MORVEX_OK) throw new MorvexException(function, status);
        }

        private static void RequireLength(byte[] array, long needed, string name, string what)
        {
            if (array == null) throw new ArgumentNullException(name);
            if (array.Length < needed)
                throw new ArgumentException(name + " holds " + array.Length + " bytes; " + what +
                                            " needs " + needed, name);
        }

        // ---- Password ----

        // Verifies the module's password (as written, 0x0A0B0C0D for the bytes 0A 0B 0C 0D);
        // throws WrongPasswordException when the module refuses it.
        public void VerifyPassword(uint password)
        {
            var bytes = new[] { (byte)(password >> 24), (byte)(password >> 16),
                                (byte)(password >> 8), (byte)password };
            int status = MorvexApi.KelVfyPwd(Handle, Address, bytes);
            if (status == WrongPassword) throw new WrongPasswordException("KelVfyPwd", status);
            Check("KelVfyPwd", status);
        }

        // ---- Images and the finger ----

        // Captures an image; false when no finger is on the sensor.
        public bool TryGetImage()
        {
            int status = MorvexApi.KelGetImage(Handle, Address);
            if (status == NoFinger) return false;
            Check("KelGetImage", status);
            return true;
        }

        // Captures until a finger is on the sensor, every FingerPollInterval: returns with the
        // image taken. TimeoutException after `timeout`; OperationCanceledException when
        // `cancel` fires (noticed between captures, at once during a pause).
        public void WaitForFinger(TimeSpan timeout, CancellationToken cancel)
        {
            PollCaptures(timeout, cancel, true);
        }

        // Captures until the sensor is empty again (the finger lifted), as WaitForFinger.
        public void WaitForLift(TimeSpan timeout, CancellationToken cancel)
        {
            PollCaptures(timeout, cancel, false);
        }

        private void PollCaptures(TimeSpan timeout, CancellationToken cancel, bool wantFinger)
        {
            Stopwatch clock = Stopwatch.StartNew();
            for (;;)
            {
                cancel.ThrowIfCancellationRequested();
                if (TryGetImage() == wantFinger) return;
                TimeSpan left = timeout - clock.Elapsed;
                if (left <= TimeSpan.Zero)
                    throw new TimeoutException((wantFinger ? "no finger on the sensor"
                                                           : "the finger was not lifted") +
                                               " within " + timeout.TotalSeconds + " s");
                TimeSpan pause = left < FingerPollInterval ? left : FingerPollInterval;
                if (!cancel.CanBeCanceled)
                    Thread.Sleep(pause);
                else if (cancel.WaitHandle.WaitOne(pause))
                    cancel.ThrowIfCancellationRequested();
            }
        }

        // The process-wide image settings: width, height and byte size.
        public static void GetImageSize(out int width, out int height, out int byteSize)
        {
            width = height = byteSize = 0;
            Check("KelGetImgSize", MorvexApi.KelGetImgSize(ref width, ref height, ref byteSize));
        }

        // The module's image: the image byte size setting's worth, one byte per pixel.
        public byte[] UpImage()
        {
            var image = new byte[ImageByteSize()];
            int length = 0;
            Check("KelUpImage", MorvexApi.KelUpImage(Handle, Address, image, ref length));
            if (length != image.Length) Array.Resize(ref image, Math.Min(length, image.Length));
            return image;
        }

        // Downloads an image given last row first, as a bitmap file holds it: the library reads
        // width x height bytes of it (the image size settings) and sends image.Length bytes,
        // zeros beyond width x height.
        public void DownImage(byte[] image)
        {
            int width, height, byteSize;
            GetImageSize(out width, out height, out byteSize);
            RequireLength(image, PixelCount(width, height), "image", "an image of the image size");
            Check("KelDownImage", MorvexApi.KelDownImage(Handle, Address, image, image.Length));
        }

        private static long PixelCount(int width, int height)
        {
            return width > 0 && height > 0 ? (long)width * height : 0;
        }

        // ---- Features and templates ----

        public void GenChar(int bufferId)
        {
            Check("KelGenChar", MorvexApi.KelGenChar(Handle, Address, bufferId));
        }

        // Merges feature buffers 1 and 2 into a template.
        public void RegModule()
        {
            Check("KelRegModule", MorvexApi.KelRegModule(Handle, Address));
        }

        public void StoreChar(int bufferId, int templateId)
        {
            Check("KelStoreChar", MorvexApi.KelStoreChar(Handle, Address, bufferId, templateId));
        }

        public void LoadChar(int bufferId, int templateId)
        {
            Check("KelLoadChar", MorvexApi.KelLoadChar(Handle, Address, bufferId, templateId));
        }

        public void DeleteChar(int firstTemplate, int count)
        {
            Check("KelDelChar", MorvexApi.KelDelChar(Handle, Address, firstTemplate, count));
        }

        public void Empty()
        {
            Check("KelEmpty", MorvexApi.KelEmpty(Handle, Address));
        }

        public int TemplateCount()
        {
            int count = 0;
            Check("KelTemplateNum", MorvexApi.KelTemplateNum(Handle, Address, ref count));
            return count;
        }

        // Scores feature buffers 1 and 2 against each other; null when they do not match.
        public int? Match()
        {
            int score = 0;
            int status = MorvexApi.KelMatch(Handle, Address, ref score);
            if (status == NoMatch) return null;
            Check("KelMatch", status);
            return score;
        }

        // Searches templateCount slots from firstTemplate for feature buffer bufferId; null
        // when none matches.
        public SearchResult? Search(int bufferId, int firstTemplate, int templateCount)
        {
            int found = 0, score = 0;
            int status = MorvexApi.KelSearch(Handle, Address, bufferId, firstTemplate,
                                             templateCount, ref found, ref score);
            if (status == NothingFound) return null;
            Check("KelSearch", status);
            return new SearchResult(found, score);
        }

        // The template in feature buffer bufferId, exactly as many bytes as the module sent.
        public byte[] UpChar(int bufferId)
        {
            int capacity = Math.Max(SerialTemplateCapacity, TemplateLength());
            var buffer = new byte[capacity];
            int length = 0;
            Check("KelUpChar", MorvexApi.KelUpChar(Handle, Address, bufferId, buffer, ref length));
            Array.Resize(ref buffer, Math.Min(Math.Max(length, 0), capacity));
            return buffer;
        }

        // Downloads the whole of `template` (the library reads template.Length bytes of it).
        public void DownChar(int bufferId, byte[] template)
        {
            RequireLength(template, 1, "template", "a template");
            Check("KelDownChar", MorvexApi.KelDownChar(Handle, Address, bufferId, template,
                                                       template.Length));
        }

        // ---- Whole tasks, as the morvex tool runs them ----

        // Enrols a finger: a capture into buffer 1, the finger lifted, a second capture into
        // buffer 2, merged and stored in `slot`, or in the first free slot when slot is
        // negative; returns the slot. An occupied slot is refused (InvalidOperationException)
        // unless `replace`. Each wait for the finger (or its lift) lasts up to `timeout`.
        public int Enroll(TimeSpan timeout, CancellationToken cancel, int slot = -1,
                          bool replace = false)
        {
            int size = LibrarySize();
            ISet<int> used = UsedSlots();
            if (slot < 0)
            {
                slot = FirstFree(used, size);
                if (slot < 0)
                    throw new InvalidOperationException("the library is full (" + size +
                                                        " templates)");
            }
            else if (slot >= size)
            {
                throw new ArgumentOutOfRangeException("slot", slot, "slots 0 to " + (size - 1));
            }
            else if (used.Contains(slot) && !replace)
            {
                throw new InvalidOperationException("slot " + slot + " already holds a template");
            }
            WaitForFinger(timeout, cancel);
            GenChar(1);
            WaitForLift(timeout, cancel);
            WaitForFinger(timeout, cancel);
            GenChar(2);
            RegModule();
            StoreChar(1, slot);
            return slot;
        }

        // Captures a finger (waiting up to `timeout`) and searches the whole library; null
        // when no template matches.
        public SearchResult? Identify(TimeSpan timeout, CancellationToken cancel)
        {
            int size = LibrarySize();
            WaitForFinger(timeout, cancel);
            GenChar(1);
            return Search(1, 0, size);
        }

        private static int FirstFree(ISet<int> used, int size)
        {
            for (int slot = 0; slot < size; ++slot)
                if (!used.Contains(slot)) return slot;
            return -1;
        }

        // ---- Library, pages and parameters ----

        // The number of template slots, from the parameter table.
        public int LibrarySize()
        {
            byte[] table = ReadParTable();
            int size = table[LibrarySizeAt] << 8 | table[LibrarySizeAt + 1];
            return size != 0 ? size : AssumedLibrarySize;
        }

        // One 32-byte page of the index table: bit (slot % 8) of byte (slot % 256) / 8 is set
        // for a used slot of the page's 256.
        public byte[] ReadIndexTable(int page)
        {
            if (page < 0 || page >= IndexPages)
                throw new ArgumentOutOfRangeException("page", page, "pages 0 to 255");
            var buffer = new byte[IndexPageBytes];
            Check("KelReadIndexTable", MorvexApi.KelReadIndexTable(Handle, Address, page, buffer));
            return buffer;
        }

        // The slots that hold a template, read from the index table up to the library size.
        public ISet<int> UsedSlots()
        {
            const int slotsPerPage = IndexPageBytes * 8;
            int size = Math.Min(LibrarySize(), IndexPages * slotsPerPage);
            var used = new SortedSet<int>();
            for (int page = 0; page * slotsPerPage < size; ++page)
            {
                byte[] bits = ReadIndexTable(page);
                for (int i = 0; i < slotsPerPage; ++i)
                {
                    int slot = page * slotsPerPage + i;
                    if (slot < size && (bits[i / 8] >> (i % 8) & 1) != 0) used.Add(slot);
                }
            }
            return used;
        }

        public byte[] ReadParTable()
        {
            var table = new byte[16];
            Check("KelReadParTable", MorvexApi.KelReadParTable(Handle, Address, table));
            return table;
        }

        public byte[] ReadNotepad(int page)
        {
            var buffer = new byte[NotepadPageBytes];
            Check("KelReadInfo", MorvexApi.KelReadInfo(Handle, Address, page, buffer));
            return buffer;
        }

        public void WriteNotepad(int page, byte[] page32)
        {
            if (page32 == null || page32.Length != NotepadPageBytes)
                throw new ArgumentException("a notepad page is 32 bytes", "page32");
            Check("KelWriteInfo", MorvexApi.KelWriteInfo(Handle, Address, page, page32));
        }

        public byte[] ReadInfPage()
        {
            var page = new byte[512];
            Check("KelReadInfPage", MorvexApi.KelReadInfPage(Handle, Address, page));
            return page;
        }

        // ---- Firmware ----

        // Downloads data to targetAddress; progress as MorvexApi.KelDownElfData takes it.
        public void DownElfData(uint targetAddress, byte[] data, int option, IntPtr progress)
        {
            RequireLength(data, 1, "data", "a download");
            Check("KelDownElfData", MorvexApi.KelDownElfData(Handle, Address, targetAddress, data,
                                                             data.Length, option, progress));
        }

        // ---- Process-wide settings and bitmap files ----

        public static int ImageByteSize()
        {
            int width, height, size;
            GetImageSize(out width, out height, out size);
            return size;
        }

        public static int TemplateLength()
        {
            int length = 0;
            Check("KelGetCharLen", MorvexApi.KelGetCharLen(ref length));
            return length;
        }

        // Writes an image (row 0 first) as an 8-bit grey bitmap file: the library reads width x
        // height bytes of it, whatever the byte size setting says.
        public static void SaveBitmap(byte[] image, string fileName)
        {
            int width, height, byteSize;
            GetImageSize(out width, out height, out byteSize);
            RequireLength(image, PixelCount(width, height), "image", "a bitmap of the image size");
            Check("KelImgData2BMP", MorvexApi.KelImgData2BMP(image, fileName));
        }

        // The pixel bytes of a bitmap file written by SaveBitmap, as stored: last row first.
        public static byte[] LoadBitmapPixels(string fileName)
        {
            var image = new byte[ImageByteSize()];
            int length = 0;
            Check("KelGetImgDataFromBMP",
                  MorvexApi.KelGetImgDataFromBMP(IntPtr.Zero, fileName, image, ref length));
            return image;
        }
    }

    // Linux only: a MorvexProgress for the progress parameter, calling back into C#. On
    // Windows pass a progress bar's window handle instead.
    public sealed class ProgressCallback : IDisposable
    {
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate void SetPosition(IntPtr context, int position);

        private readonly SetPosition trampoline;  // kept alive while native code may call it
        private IntPtr record;

        public ProgressCallback(Action<int> onPosition)
        {
            if (onPosition == null) throw new ArgumentNullException("onPosition");
            trampoline = (context, position) => onPosition(position);
            // struct MorvexProgress { void (*setPosition)(void*, int); void* context; }
            record = Marshal.AllocHGlobal(2 * IntPtr.Size);
            Marshal.WriteIntPtr(record, 0, Marshal.GetFunctionPointerForDelegate(trampoline));
            Marshal.WriteIntPtr(record, IntPtr.Size, IntPtr.Zero);
        }

        // The value to pass as `progress`.
        public IntPtr Pointer
        {
            get
            {
                if (record == IntPtr.Zero) throw new ObjectDisposedException("ProgressCallback");
                return record;
            }
        }

        public void Dispose()
        {
            if (record != IntPtr.Zero)
            {
                Marshal.FreeHGlobal(record);
                record = IntPtr.Zero;
            }
            GC.KeepAlive(trampoline);
        }
    }
}
