// Sample: enrols a finger, searches for it, and saves the last capture as a bitmap.
//
//   Sample.exe [PORT [SLOT [BITMAP]]]     COM<PORT> at 57600 bit/s (default 1), the template
//                                         slot to enrol into (default 0, replaced if used),
//                                         the bitmap file (default finger.bmp)
// Exit status: 0 found again in its slot, 1 not found, 2 a call failed or no finger came.
// Windows: build for AnyCPU, x86 or x64, with MorvexAPIEx.dll of each platform the program
// may run as in x86\ and x64\ beside it (or the one of its platform beside it).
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
        // Ctrl+C ends a finger wait instead of the process.
        var cancel = new CancellationTokenSource();
        Console.CancelKeyPress += (sender, e) =>
        {
            e.Cancel = true;
            cancel.Cancel();
        };
        try
        {
            using (var module = MorvexModule.OpenSerial(port, 57600))
            {
                Console.WriteLine("Place a finger on the sensor, lift it and place it again.");
                module.Enroll(FingerTimeout, cancel.Token, slot, replace: true);
                Console.WriteLine("Enrolled into slot {0}.", slot);

                Console.WriteLine("Place the finger once more to search for it.");
                SearchResult? found = module.Identify(FingerTimeout, cancel.Token);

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
            // e.Status is the status; the message carries the library's text of it (and the
            // port, when the open failed).
            Console.Error.WriteLine(e.Message);
            return 2;
        }
        catch (TimeoutException e)
        {
            Console.Error.WriteLine(e.Message);
            return 2;
        }
        catch (OperationCanceledException)
        {
            Console.Error.WriteLine("Cancelled.");
            return 2;
        }
    }
}
