// Tests of the C# declarations against the public header and, over a serial line, against a
// module (morvex-sim in the dotnet tier).
//
//   MorvexApiTests.exe HEADER PORT WORKDIR FINGERFILE PASSWORDPORT FRAMELOG
// HEADER is include/MorvexAPIEx.h; PORT a serial port whose module holds an empty library and
// reads its finger from FINGERFILE (1 when the tests start); WORKDIR a folder for files;
// PASSWORDPORT a port whose module has the password 0A0B0C0D; FRAMELOG the file where PORT's
// module logs every frame. Prints one line a test; exit status 0 when all passed.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using System.Threading;
using Morvex;

public static class MorvexApiTests
{
    private static string header;
    private static int port;
    private static string workDir;
    private static string fingerFile;
    private static int passwordPort;
    private static string frameLog;
    private const uint ModulePassword = 0x0A0B0C0D;
    private static readonly TimeSpan FingerTimeout = TimeSpan.FromSeconds(20);

    public static int Main(string[] args)
    {
        if (args.Length != 6)
        {
            Console.Error.WriteLine(
                "usage: MorvexApiTests.exe HEADER PORT WORKDIR FINGERFILE PASSWORDPORT FRAMELOG");
            return 2;
        }
        header = args[0];
        port = int.Parse(args[1]);
        workDir = args[2];
        fingerFile = args[3];
        passwordPort = int.Parse(args[4]);
        frameLog = args[5];

        var tests = new List<KeyValuePair<string, Action>>
        {
            Test("every export declared with the header's name, types and stdcall",
                 DeclarationsMatchTheHeader),
            Test("KelErr2Str in English and, under zh_CN, in Chinese from code page 936",
                 ErrorTextsInBothLanguages),
            Test("a failed open and bad arguments become exceptions", FailedOpenThrows),
            Test("arrays shorter than the library reads are refused before the call",
                 ShortArraysAreRefused),
            Test("the DLL of each platform: paths, PE headers, the choice Windows makes",
                 PlatformLibraries),
            Test("password verification, wrong and right", PasswordVerification),
            Test("AutoOpen, and wrapping a handle opened by hand", AutoOpenAndWrappedHandles),
            Test("WaitForFinger times out, is cancelled, and returns with a finger",
                 FingerWaits),
            Test("Enroll, Identify and the index table as used slots", EnrollIdentifyAndSlots),
            Test("enrol, match and search", EnrolMatchAndSearch),
            Test("a template round trip through memory and through a file", TemplateRoundTrips),
            Test("an image round trip through a bitmap file", ImageRoundTrip),
            Test("a module's refusal becomes a MorvexException with its code", RefusalThrows),
            Test("notepad, information page, parameter table and raw exchange", PagesAndRaw),
            Test("the progress parameter calls back into C#", ProgressCallsBack),
            Test("the convenience calls", ConvenienceCalls),
        };
        int failed = 0;
        foreach (var test in tests)
        {
            try
            {
                test.Value();
                Console.WriteLine("ok      " + test.Key);
            }
            catch (Exception e)
            {
                ++failed;
                Console.WriteLine("FAILED  " + test.Key + "\n        " +
                                  e.ToString().Replace("\n", "\n        "));
            }
        }
        Console.WriteLine("bindings: {0} passed, {1} failed", tests.Count - failed, failed);
        return failed == 0 ? 0 : 1;
    }

    private static KeyValuePair<string, Action> Test(string name, Action body)
    {
        return new KeyValuePair<string, Action>(name, body);
    }

    private static void Expect(bool condition, string what)
    {
        if (!condition) throw new Exception("expected: " + what);
    }

    private static void ExpectEqual<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(what + ": expected " + expected + ", got " + actual);
    }

    private static T ExpectThrows<T>(Action call, string what) where T : Exception
    {
        try
        {
            call();
        }
        catch (T e)
        {
            return e;
        }
        throw new Exception("expected " + typeof(T).Name + ": " + what);
    }

    // ---- Declarations ----

    // The C# type each C parameter type of the header must have.
    private static readonly Dictionary<string, Type> CTypes = new Dictionary<string, Type>
    {
        { "int", typeof(int) },
        { "unsigned int", typeof(uint) },
        { "MorvexHandle", typeof(IntPtr) },
        { "MorvexHandle*", typeof(IntPtr).MakeByRefType() },
        { "int*", typeof(int).MakeByRefType() },
        { "unsigned char*", typeof(byte[]) },
        { "const unsigned char*", typeof(byte[]) },
        { "const char*", typeof(string) },
        { "char*", typeof(IntPtr) },
        { "void*", typeof(IntPtr) },
    };

    private static Type CType(string declaration, string context)
    {
        string type = Regex.Replace(declaration.Trim(), @"\s*\*\s*", "*");
        type = Regex.Replace(type, @"\s+", " ");
        Type mapped;
        if (!CTypes.TryGetValue(type, out mapped))
            throw new Exception(context + ": no C# type known for C type '" + type + "'");
        return mapped;
    }

    private static void DeclarationsMatchTheHeader()
    {
        string text = File.ReadAllText(header);
        text = Regex.Replace(text, @"/\*.*?\*/", " ", RegexOptions.Singleline);
        var prototypes = Regex.Matches(
            text, @"MORVEX_EXPORT\s+([^;(#]*?)\s*MORVEX_CALL\s+(\w+)\s*\(([^)]*)\)\s*;");
        var declared = typeof(MorvexApi)
                           .GetMethods(BindingFlags.Public | BindingFlags.Static)
                           .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0)
                           .ToDictionary(m => m.Name);
        var problems = new List<string>();
        var names = new HashSet<string>();
        foreach (Match prototype in prototypes)
        {
            string name = prototype.Groups[2].Value;
            names.Add(name);
            MethodInfo method;
            if (!declared.TryGetValue(name, out method))
            {
                problems.Add(name + ": not declared");
                continue;
            }
            var import = (DllImportAttribute)method
                             .GetCustomAttributes(typeof(DllImportAttribute), false)
                             .Single();
            if (import.Value != MorvexApi.Library) problems.Add(name + ": library " + import.Value);
            if (import.CallingConvention != CallingConvention.StdCall)
                problems.Add(name + ": " + import.CallingConvention);
            if ((import.EntryPoint ?? name) != name) problems.Add(name + ": entry " + import.EntryPoint);
            if (method.ReturnType != CType(prototype.Groups[1].Value, name))
                problems.Add(name + ": returns " + method.ReturnType);
            string list = prototype.Groups[3].Value.Trim();
            string[] cParameters = list == "void" || list == ""
                                       ? new string[0]
                                       : list.Split(',');
            ParameterInfo[] parameters = method.GetParameters();
            if (parameters.Length != cParameters.Length)
            {
                problems.Add(name + ": " + parameters.Length + " parameters, the header " +
                             cParameters.Length);
                continue;
            }
            for (int i = 0; i < parameters.Length; ++i)
            {
                // The C type is all but the parameter's name.
                string cType = Regex.Replace(cParameters[i].Trim(), @"\w+$", "");
                Type expected = CType(cType, name);
                if (parameters[i].ParameterType != expected)
                    problems.Add(name + " parameter " + i + ": " + parameters[i].ParameterType +
                                 ", wanted " + expected);
            }
        }
        foreach (string extra in declared.Keys.Where(n => !names.Contains(n)))
            problems.Add(extra + ": declared but not in the header");
        Expect(names.Count > 0, "the header's prototypes were found");
        if (problems.Count > 0) throw new Exception(string.Join("\n", problems));
        Console.WriteLine("        {0} declarations agree with the header", names.Count);
    }

    // ---- Texts ----

    private static void ErrorTextsInBothLanguages()
    {
        // The library reads the language from the locale variables at each call.
        string saved = Environment.GetEnvironmentVariable("LC_ALL");
        try
        {
            Environment.SetEnvironmentVariable("LC_ALL", "en_US.UTF-8");
            ExpectEqual("Receive package error", MorvexApi.ErrorText(MorvexApi.MORVEX_ERR_RECEIVE),
                        "English text of -2");
            Environment.SetEnvironmentVariable("LC_ALL", "zh_CN.UTF-8");
            ExpectEqual("接收数据包失败", MorvexApi.ErrorText(MorvexApi.MORVEX_ERR_RECEIVE),
                        "Chinese text of -2");
            ExpectEqual("地址号超出指纹库范围", MorvexApi.ErrorText(11), "Chinese text of 11");
        }
        finally
        {
            Environment.SetEnvironmentVariable("LC_ALL", saved);
        }
    }

    private static void FailedOpenThrows()
    {
        // Port 16 names a path that does not exist.
        var e = ExpectThrows<MorvexException>(() => MorvexModule.OpenSerial(16, 57600).Dispose(),
                                              "opening a missing port");
        ExpectEqual(MorvexApi.MORVEX_ERR_SEND, e.Status, "status of a failed open");
        ExpectEqual("KelOpenDeviceEx", e.Function, "the failing call");
        string missing = Environment.GetEnvironmentVariable("MORVEX_COM16");
        ExpectEqual("COM16 (" + missing + ")", e.Device, "the port of a failed open");
        Expect(e.Message.StartsWith("COM16 (" + missing + "): KelOpenDeviceEx failed: -1 (") &&
                   e.Message.Contains(MorvexApi.ErrorText(MorvexApi.MORVEX_ERR_SEND)),
               "the message names the port and the library's text: " + e.Message);
        ExpectThrows<ArgumentOutOfRangeException>(() => MorvexModule.OpenSerial(port, 1000),
                                                  "a speed that is no multiple of 9600");
        using (var module = MorvexModule.OpenSerial(port, 57600))
        {
            // Checked by the library before anything is sent.
            e = ExpectThrows<MorvexException>(() => module.Search(4, 0, 10), "buffer 4");
            ExpectEqual(MorvexApi.MORVEX_ERR_ARGUMENT, e.Status, "status of a bad buffer id");
        }
        var closed = MorvexModule.OpenSerial(port, 57600);
        closed.Dispose();
        closed.Dispose();
        ExpectThrows<ObjectDisposedException>(() => closed.TemplateCount(), "a closed module");
    }

    // ---- Sizes ----

    // Each call throws ArgumentException before the library is entered: the module sees no
    // frame (the library's checks come later, after reading the array).
    private static void ShortArraysAreRefused()
    {
        string bitmap = Path.Combine(workDir, "short.bmp");
        int width = 0, height = 0, size = 0;
        ExpectEqual(0, MorvexApi.KelGetImgSize(ref width, ref height, ref size), "KelGetImgSize");
        try
        {
            using (var module = MorvexModule.OpenSerial(port, 57600))
            {
                long framesBefore = new FileInfo(frameLog).Length;
                // Taller than the byte size says: the bitmap needs width x height.
                ExpectEqual(0, MorvexApi.KelSetImgSize(256, 360, 73728), "KelSetImgSize");
                var cases = new KeyValuePair<string, Action>[]
                {
                    Case("DownImage of 100 bytes", () => module.DownImage(new byte[100])),
                    Case("DownImage of the byte size, short of 256 x 360",
                         () => module.DownImage(new byte[73728])),
                    Case("SaveBitmap of the byte size, short of 256 x 360",
                         () => MorvexModule.SaveBitmap(new byte[73728], bitmap)),
                    Case("DownImage of nothing", () => module.DownImage(null)),
                    Case("DownChar of nothing", () => module.DownChar(1, new byte[0])),
                    Case("DownElfData of nothing",
                         () => module.DownElfData(0x1000, new byte[0], 0, IntPtr.Zero)),
                    Case("a notepad page of 31 bytes", () => module.WriteNotepad(1, new byte[31])),
                };
                foreach (var c in cases)
                {
                    var e = ExpectThrows<ArgumentException>(c.Value, c.Key);
                    Expect(e.ParamName != null, c.Key + " names its argument");
                }
                Expect(!File.Exists(bitmap), "no bitmap file was made");
                ExpectEqual(framesBefore, new FileInfo(frameLog).Length,
                            "the module got no frame from a refused call");
                // Exactly width x height is enough.
                MorvexModule.SaveBitmap(new byte[256 * 360], bitmap);
                ExpectEqual(1078L + 256 * 360, new FileInfo(bitmap).Length, "the bitmap's size");
            }
        }
        finally
        {
            MorvexApi.KelSetImgSize(width, height, size);
        }
    }

    private static KeyValuePair<string, Action> Case(string name, Action body)
    {
        return new KeyValuePair<string, Action>(name, body);
    }

    // ---- Platforms ----

    // A file that starts as a PE image does, for `machine`.
    private static string ImageFile(string name, ushort machine)
    {
        var bytes = new byte[0x200];
        bytes[0] = (byte)'M';
        bytes[1] = (byte)'Z';
        const int pe = 0x80;
        bytes[0x3C] = pe;
        bytes[pe] = (byte)'P';
        bytes[pe + 1] = (byte)'E';
        bytes[pe + 4] = (byte)(machine & 0xFF);
        bytes[pe + 5] = (byte)(machine >> 8);
        string path = Path.Combine(workDir, name);
        File.WriteAllBytes(path, bytes);
        return path;
    }

    private static void PlatformLibraries()
    {
        ExpectEqual(IntPtr.Size == 8 ? "x64" : "x86", MorvexApi.ProcessPlatform, "this process");
        ExpectEqual("x86", MorvexApi.PlatformOfImage(ImageFile("x86.dll", 0x014C)), "an x86 image");
        ExpectEqual("x64", MorvexApi.PlatformOfImage(ImageFile("x64.dll", 0x8664)), "an x64 image");
        ExpectEqual(null, MorvexApi.PlatformOfImage(ImageFile("other.dll", 0x0200)),
                    "another machine");
        string text = Path.Combine(workDir, "text.dll");
        File.WriteAllText(text, "MZ but no more");
        ExpectEqual(null, MorvexApi.PlatformOfImage(text), "a file too short for a PE header");
        ExpectEqual(null, MorvexApi.PlatformOfImage(Path.Combine(workDir, "none.dll")),
                    "a missing file");

        string folder = Path.Combine("app", "bin");
        string[] paths = MorvexApi.PlatformLibraryPaths(folder, "x64");
        ExpectEqual(string.Join("|", new[]
                    {
                        Path.Combine(folder, "x64", "MorvexAPIEx.dll"),
                        Path.Combine(folder, "runtimes", "win-x64", "native", "MorvexAPIEx.dll"),
                    }),
                    string.Join("|", paths), "where the x64 DLL is looked for");
        // Off Windows there is nothing to choose: the loader finds libMorvexAPIEx.so.
        ExpectEqual(null, MorvexApi.LoadPlatformLibrary(), "LoadPlatformLibrary on Linux");
        ChoosingThePlatformLibrary();
    }

    // What LoadPlatformLibrary does on Windows, with the system's loader stood in for: an
    // application folder laid out as a program ships it.
    private static void ChoosingThePlatformLibrary()
    {
        MethodInfo choose = typeof(MorvexApi).GetMethod(
            "ChoosePlatformLibrary", BindingFlags.NonPublic | BindingFlags.Static);
        Expect(choose != null, "MorvexApi.ChoosePlatformLibrary");
        Func<string, string, Func<string, int>, string> call = (folder, platform, load) =>
        {
            try
            {
                return (string)choose.Invoke(null, new object[] { folder, platform, load });
            }
            catch (TargetInvocationException thrown)
            {
                throw thrown.InnerException;
            }
        };
        string app = Path.Combine(workDir, "app");
        Directory.CreateDirectory(Path.Combine(app, "x86"));
        Directory.CreateDirectory(Path.Combine(app, "runtimes", "win-x64", "native"));
        File.Copy(ImageFile("x86-image.dll", 0x014C), Path.Combine(app, "x86", "MorvexAPIEx.dll"), true);
        string nuget = Path.Combine(app, "runtimes", "win-x64", "native", "MorvexAPIEx.dll");
        File.Copy(ImageFile("x64-image.dll", 0x8664), nuget, true);
        var loaded = new List<string>();
        Func<string, int> accept = path =>
        {
            loaded.Add(path);
            return 0;
        };

        ExpectEqual(Path.Combine(app, "x86", "MorvexAPIEx.dll"), call(app, "x86", accept),
                    "a 32-bit process takes x86\\");
        ExpectEqual(nuget, call(app, "x64", accept), "a 64-bit process takes the NuGet layout");
        ExpectEqual(2, loaded.Count, "each loaded by its full path");
        ExpectEqual(null, call(Path.Combine(workDir, "empty"), "x64", accept),
                    "nothing to load: the system's search decides");

        // The x86 DLL put where the x64 one belongs: the system refuses it with 193.
        Directory.CreateDirectory(Path.Combine(app, "x64"));
        string misplaced = Path.Combine(app, "x64", "MorvexAPIEx.dll");
        File.Copy(Path.Combine(app, "x86", "MorvexAPIEx.dll"), misplaced, true);
        var e = ExpectThrows<BadImageFormatException>(() => call(app, "x64", path => 193),
                                                      "the other platform's DLL");
        ExpectEqual(misplaced + " is an x86 DLL and this process is x64: a 64-bit process " +
                        "loads only the x64 MorvexAPIEx.dll (error 193)",
                    e.Message, "what the wrong DLL gives");
        ExpectThrows<DllNotFoundException>(() => call(app, "x86", path => 126),
                                           "a DLL that cannot be loaded for another reason");
    }

    // ---- Password, opening ----

    private static void PasswordVerification()
    {
        using (var module = MorvexModule.OpenSerial(passwordPort, 57600))
        {
            var e = ExpectThrows<WrongPasswordException>(
                () => module.VerifyPassword(ModulePassword + 1), "a wrong password");
            ExpectEqual(MorvexModule.WrongPassword, e.Status, "the module's code");
            ExpectEqual("KelVfyPwd", e.Function, "the failing call");
            module.VerifyPassword(ModulePassword);
            ExpectEqual(0, module.TemplateCount(), "a command once the password is proved");
        }
    }

    private static void AutoOpenAndWrappedHandles()
    {
        // COM1 is the module of PORT in this tier.
        using (var module = MorvexModule.AutoOpen())
        {
            ExpectEqual((int?)MorvexApi.DEVICE_COM, module.LinkType, "AutoOpen's link");
            ExpectEqual(0, module.TemplateCount(), "a command on the handle AutoOpen found");
        }

        // With a password: COM1 is the password module for a moment. The password goes out
        // in the byte order KelAutoOpen wants.
        string com1 = Environment.GetEnvironmentVariable("MORVEX_COM1");
        try
        {
            Environment.SetEnvironmentVariable(
                "MORVEX_COM1", Environment.GetEnvironmentVariable("MORVEX_COM" + passwordPort));
            var e = ExpectThrows<MorvexException>(() => MorvexModule.AutoOpen(ModulePassword + 1),
                                                  "AutoOpen with a wrong password");
            ExpectEqual(MorvexApi.MORVEX_ERR_SEND, e.Status, "AutoOpen's status");
            using (var module = MorvexModule.AutoOpen(ModulePassword))
                ExpectEqual(0, module.TemplateCount(), "a command after AutoOpen's password");
        }
        finally
        {
            Environment.SetEnvironmentVariable("MORVEX_COM1", com1);
        }

        IntPtr handle = IntPtr.Zero;
        ExpectEqual(0, MorvexApi.KelOpenDeviceEx(ref handle, MorvexApi.DEVICE_COM, port, 6, 2, 0),
                    "KelOpenDeviceEx");
        using (var borrowed = MorvexModule.FromHandle(handle, ownsHandle: false))
            ExpectEqual(0, borrowed.TemplateCount(), "a borrowed handle");
        // Still open: the module that borrowed it did not close it.
        int count = -1;
        ExpectEqual(0, MorvexApi.KelTemplateNum(handle, MorvexApi.AnyAddress, ref count),
                    "the handle after the borrower's Dispose");
        var owner = MorvexModule.FromHandle(handle);
        ExpectEqual(0, owner.TemplateCount(), "an owned handle");
        owner.Dispose();
        // The port is free again once the owner closed it: an exclusive open succeeds.
        using (var again = MorvexModule.OpenSerial(port, 57600))
            ExpectEqual(0, again.TemplateCount(), "the port after the owner's Dispose");
        ExpectThrows<ArgumentException>(() => MorvexModule.FromHandle(IntPtr.Zero), "a null handle");
        ExpectThrows<ArgumentException>(() => MorvexModule.FromHandle(MorvexApi.MORVEX_NO_HANDLE),
                                        "MORVEX_NO_HANDLE");
    }

    // ---- Finger waits and whole tasks ----

    private static void PlaceFinger(int finger)
    {
        File.WriteAllText(fingerFile, finger + "\n");
    }

    private static void FingerWaits()
    {
        using (var module = MorvexModule.OpenSerial(port, 57600))
        {
            PlaceFinger(0);
            try
            {
                var timeout = TimeSpan.FromMilliseconds(400);
                Stopwatch clock = Stopwatch.StartNew();
                ExpectThrows<TimeoutException>(() => module.WaitForFinger(timeout,
                                                                          CancellationToken.None),
                                               "an empty sensor for 400 ms");
                Expect(clock.Elapsed >= timeout, "the wait lasted its timeout");

                using (var cancel = new CancellationTokenSource())
                {
                    cancel.CancelAfter(300);
                    clock = Stopwatch.StartNew();
                    ExpectThrows<OperationCanceledException>(
                        () => module.WaitForFinger(TimeSpan.FromMinutes(2), cancel.Token),
                        "a cancelled wait");
                    Expect(clock.Elapsed < TimeSpan.FromMinutes(1), "the cancel ended the wait");
                }
                using (var cancelled = new CancellationTokenSource())
                {
                    cancelled.Cancel();
                    ExpectThrows<OperationCanceledException>(
                        () => module.WaitForFinger(FingerTimeout, cancelled.Token),
                        "a wait cancelled before it starts");
                }
            }
            finally
            {
                PlaceFinger(1);
            }
            module.WaitForFinger(FingerTimeout, CancellationToken.None);
            module.GenChar(1);
        }
    }

    private static void EnrollIdentifyAndSlots()
    {
        using (var module = MorvexModule.OpenSerial(port, 57600))
        {
            module.Empty();
            ExpectEqual(1000, module.LibrarySize(), "the module's library size");
            ExpectEqual(0, module.UsedSlots().Count, "no slot used in an empty library");
            PlaceFinger(1);
            ExpectEqual(0, module.Enroll(FingerTimeout, CancellationToken.None),
                        "the first free slot");
            ExpectEqual(300, module.Enroll(FingerTimeout, CancellationToken.None, 300),
                        "slot 300, on the index table's second page");
            ExpectEqual("0,300", string.Join(",", module.UsedSlots()), "the used slots");
            ExpectThrows<InvalidOperationException>(
                () => module.Enroll(FingerTimeout, CancellationToken.None, 300),
                "enrolling into an occupied slot");
            ExpectThrows<ArgumentOutOfRangeException>(
                () => module.Enroll(FingerTimeout, CancellationToken.None, 1000),
                "a slot beyond the library");
            ExpectEqual(1, module.Enroll(FingerTimeout, CancellationToken.None),
                        "the next free slot");

            SearchResult? found = module.Identify(FingerTimeout, CancellationToken.None);
            Expect(found.HasValue && found.Value.Score > 0, "finger 1 identified");
            PlaceFinger(2);
            try
            {
                ExpectEqual(null, module.Identify(FingerTimeout, CancellationToken.None),
                            "another finger");
            }
            finally
            {
                PlaceFinger(1);
            }
            module.Empty();
        }
    }

    // ---- The module ----

    private static void Capture(MorvexModule module, int bufferId)
    {
        for (int attempt = 0; !module.TryGetImage(); ++attempt)
        {
            Expect(attempt < 100, "a finger within 100 captures");
            System.Threading.Thread.Sleep(50);
        }
        module.GenChar(bufferId);
    }

    private static void Enrol(MorvexModule module, int slot)
    {
        Capture(module, 1);
        Capture(module, 2);
        int? score = module.Match();
        Expect(score.HasValue && score.Value > 0, "the two captures of finger 1 match");
        module.RegModule();
        module.StoreChar(1, slot);
    }

    private static void EnrolMatchAndSearch()
    {
        using (var module = MorvexModule.OpenSerial(port, 57600))
        {
            module.Empty();
            ExpectEqual(null, module.Search(1, 0, 1000), "a search of an empty library");
            Enrol(module, 5);
            ExpectEqual(1, module.TemplateCount(), "templates after enrolment");
            Capture(module, 1);
            SearchResult? found = module.Search(1, 0, 1000);
            Expect(found.HasValue, "finger 1 found");
            ExpectEqual(5, found.Value.TemplateId, "the slot found");
            Expect(found.Value.Score > 0, "a score");
            module.Empty();
        }
    }

    private static void TemplateRoundTrips()
    {
        using (var module = MorvexModule.OpenSerial(port, 57600))
        {
            module.Empty();
            Enrol(module, 2);
            module.LoadChar(1, 2);
            byte[] template = module.UpChar(1);
            Expect(template.Length > 0, "a template came up");
            module.DownChar(2, template);
            module.StoreChar(2, 8);
            ExpectEqual(Convert.ToBase64String(template), Convert.ToBase64String(module.UpChar(2)),
                        "the template downloaded comes back unchanged");

            string file = Path.Combine(workDir, "finger 1.tpl");
            ExpectEqual(0, MorvexApi.KelUpChar2File(module.Handle, module.Address, 1, file),
                        "KelUpChar2File");
            ExpectEqual(template.Length, (int)new FileInfo(file).Length, "template file size");
            ExpectEqual(0, MorvexApi.KelDownCharFromFile(module.Handle, module.Address, 2, file),
                        "KelDownCharFromFile");
            module.StoreChar(2, 9);
            module.DeleteChar(2, 1);
            module.DeleteChar(8, 1);
            Capture(module, 1);
            SearchResult? found = module.Search(1, 0, 1000);
            Expect(found.HasValue, "found after the round trips");
            ExpectEqual(9, found.Value.TemplateId, "the slot written from the file");
            ExpectEqual(MorvexApi.MORVEX_ERR_FILE_MISSING,
                        MorvexApi.KelDownCharFromFile(module.Handle, module.Address, 2,
                                                      Path.Combine(workDir, "missing.tpl")),
                        "a missing template file");
            module.Empty();
        }
    }

    private static void ImageRoundTrip()
    {
        using (var module = MorvexModule.OpenSerial(port, 57600))
        {
            for (int attempt = 0; !module.TryGetImage(); ++attempt)
                Expect(attempt < 100, "a finger within 100 captures");
            byte[] image = module.UpImage();
            ExpectEqual(MorvexModule.ImageByteSize(), image.Length, "image length");
            Expect(image.Count(pixel => pixel < 0x80) > image.Length / 10, "a fingerprint");

            string file = Path.Combine(workDir, "finger.bmp");
            MorvexModule.SaveBitmap(image, file);
            ExpectEqual(1078L + image.Length, new FileInfo(file).Length, "bitmap file size");
            byte[] stored = MorvexModule.LoadBitmapPixels(file);
            const int width = 256, height = 288;
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; column += 37)
                    ExpectEqual(image[row * width + column],
                                stored[(height - 1 - row) * width + column],
                                "the bitmap holds the last row first");

            module.DownImage(stored);
            ExpectEqual(Convert.ToBase64String(image), Convert.ToBase64String(module.UpImage()),
                        "the image sent back from the bitmap comes up unchanged");
        }
    }

    private static void RefusalThrows()
    {
        using (var module = MorvexModule.OpenSerial(port, 57600))
        {
            Capture(module, 1);
            // Slot 5000 lies beyond the library: the module answers 11.
            var e = ExpectThrows<MorvexException>(() => module.StoreChar(1, 5000), "slot 5000");
            ExpectEqual(11, e.Status, "the module's code");
            ExpectEqual("KelStoreChar", e.Function, "the failing call");
            Expect(e.Message.Contains(MorvexApi.ErrorText(11)), "the message carries the text");
        }
    }

    private static void PagesAndRaw()
    {
        using (var module = MorvexModule.OpenSerial(port, 57600))
        {
            var page = new byte[32];
            for (int i = 0; i < page.Length; ++i) page[i] = (byte)(0xA0 + i);
            module.WriteNotepad(3, page);
            ExpectEqual(Convert.ToBase64String(page), Convert.ToBase64String(module.ReadNotepad(3)),
                        "the notepad page read back");
            ExpectEqual(page[0], module.ReadInfPage()[3 * 32], "page 3 in the information page");
            ExpectEqual(16, module.ReadParTable().Length, "parameter table");

            // A caller-framed template count command: EF 01, address, PID_COMMAND, length 3,
            // opcode 0x1D, checksum.
            byte[] frame = { 0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x1D, 0x00, 0x21 };
            var reply = new byte[346];
            int replyLength = -1;
            ExpectEqual(0, MorvexApi.Kel_SB(module.Handle, module.Address, frame, frame.Length, reply,
                                            ref replyLength, 1),
                        "Kel_SB");
            ExpectEqual(2, replyLength, "the count's two bytes");
            ExpectEqual(module.TemplateCount(), reply[0] * 256 + reply[1], "the count");
        }
    }

    private static void ProgressCallsBack()
    {
        var positions = new List<int>();
        using (var progress = new ProgressCallback(positions.Add))
        {
            ExpectEqual(0, MorvexApi.KelTestPro(progress.Pointer, 0), "KelTestPro");
            var expected = new List<int> { 0 };
            for (int position = 0; position <= 100; position += 5) expected.Add(position);
            ExpectEqual(string.Join(",", expected), string.Join(",", positions),
                        "positions of KelTestPro");

            positions.Clear();
            using (var module = MorvexModule.OpenSerial(port, 57600))
            {
                // 300 bytes in 128-byte packets: 42 and 85 after the first two, 100 at the end.
                module.DownElfData(0x08001000, new byte[300], 0, progress.Pointer);
            }
            ExpectEqual("42,85,100", string.Join(",", positions), "positions of a download");
        }
    }

    private static void ConvenienceCalls()
    {
        IntPtr handle = IntPtr.Zero;
        int status = MorvexApi.KelOpenDeviceEx(ref handle, MorvexApi.DEVICE_COM, port, 6, 2, 0);
        ExpectEqual(0, status, "KelOpenDeviceEx");
        try
        {
            var image = new byte[MorvexModule.ImageByteSize()];
            int length = 0;
            ExpectEqual(0, MorvexApi.Daru_Capture(handle, image, ref length), "Daru_Capture");
            ExpectEqual(image.Length, length, "Daru_Capture's length");
            string file = Path.Combine(workDir, "daru.bmp");
            ExpectEqual(0, MorvexApi.Daru_MakeBMP(image, file), "Daru_MakeBMP");
            ExpectEqual(1078L + image.Length, new FileInfo(file).Length, "Daru_MakeBMP's file");
            int size = 0;
            ExpectEqual(0, MorvexApi.KelFingerData2BMPData(null, null, ref size),
                        "KelFingerData2BMPData sizing");
            ExpectEqual(75258, size, "bitmap buffer size");
            ExpectEqual(0, MorvexApi.KelEnableTestMsg(0, 0), "KelEnableTestMsg");
        }
        finally
        {
            ExpectEqual(0, MorvexApi.Daru_CloseDevice(handle), "Daru_CloseDevice");
        }
        ExpectEqual(1, MorvexApi.KelCloseDeviceEx(IntPtr.Zero), "closing no handle");
    }
}
