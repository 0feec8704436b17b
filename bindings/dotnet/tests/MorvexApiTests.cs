// Tests of the C# declarations against the public header and, over a serial line, against a
// module (morvex-sim in the dotnet tier).
//
//   MorvexApiTests.exe HEADER PORT WORKDIR
// HEADER is include/MorvexAPIEx.h; PORT a serial port whose module holds finger 1 and an
// empty library; WORKDIR a folder for files. Prints one line a test; exit status 0 when all
// passed.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using Morvex;

public static class MorvexApiTests
{
    private static string header;
    private static int port;
    private static string workDir;

    public static int Main(string[] args)
    {
        if (args.Length != 3)
        {
            Console.Error.WriteLine("usage: MorvexApiTests.exe HEADER PORT WORKDIR");
            return 2;
        }
        header = args[0];
        port = int.Parse(args[1]);
        workDir = args[2];

        var tests = new List<KeyValuePair<string, Action>>
        {
            Test("every export declared with the header's name, types and stdcall",
                 DeclarationsMatchTheHeader),
            Test("KelErr2Str in English and, under zh_CN, in Chinese from code page 936",
                 ErrorTextsInBothLanguages),
            Test("a failed open and bad arguments become exceptions", FailedOpenThrows),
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
