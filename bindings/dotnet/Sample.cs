// Sample: enrols a finger, searches for it, and saves the last capture as a bitmap.
//
//   Sample.exe [PORT [SLOT [BITMAP]]]     COM<PORT> at 57600 bit/s (default 1), the template
//                                         slot to enrol into (default 0), the bitmap file
//                                         (default finger.bmp)
// Exit status: 0 found again in its slot, 1 not found, 2 a call failed.
// Windows: build for the x86 platform, with MorvexAPIEx.dll beside the program.
using System;
using System.Threading;
using Morvex;

public static class Sample
{
    private static readonly TimeSpan FingerTimeout = TimeSpan.FromSeconds(20);

    public static int Main(string[] args)
    {
        int port = args.Length > 0 ? int.Parse(args[0]) : 1;
        int slot = args.Length > 1 ? int.Parse(args[1]) : 0;
        string bitmap = args.Length > 2 ? args[2] : "finger.bmp";
        try
        {
            using (var module = MorvexModule.OpenSerial(port, 57600))
            {
                Console.WriteLine("Place a finger on the sensor.");
                WaitForFinger(module);
                module.GenChar(1);
                Console.WriteLine("Lift it and place it again.");
                WaitForFinger(module);
                module.GenChar(2);
                module.RegModule();
                module.StoreChar(1, slot);
                Console.WriteLine("Enrolled into slot {0}.", slot);

                Console.WriteLine("Place the finger once more to search for it.");
                WaitForFinger(module);
                module.GenChar(1);
                SearchResult? found = module.Search(1, 0, 1000);

                byte[] image = module.UpImage();
                MorvexModule.SaveBitmap(image, bitmap);
                Console.WriteLine("Image saved as {0}.", bitmap);

                if (found == null)
                {
                    Console.WriteLine("Not found.");
                    return 1;
                }
                Console.WriteLine("Found in slot {0}, score {1}.", found.Value.TemplateId,
                                  found.Value.Score);
                return found.Value.TemplateId == slot ? 0 : 1;
            }
        }
        catch (MorvexException e)
        {
            // e.Status is the status; the message carries the library's text of it.
            Console.Error.WriteLine(e.Message);
            return 2;
        }
        catch (TimeoutException e)
        {
            Console.Error.WriteLine(e.Message);
            return 2;
        }
    }

    // Captures until a finger is on the sensor, polling as the module expects.
    private static void WaitForFinger(MorvexModule module)
    {
        DateTime giveUp = DateTime.UtcNow + FingerTimeout;
        while (!module.TryGetImage())
        {
            if (DateTime.UtcNow > giveUp)
                throw new TimeoutException("No finger within " + FingerTimeout.TotalSeconds + " s.");
            Thread.Sleep(100);
        }
    }
}
