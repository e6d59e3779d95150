// brivane_capture_window DISPLAY WINDOW PICTURE.png [AARRGGBB]: saves a picture of the shown window named
// WINDOW on the X display DISPLAY as PNG, once the window is shown and, when a colour is given, once some pixel
// of it has that colour (the window then shows what is awaited, for instance its progress bar). Tries every
// 100 ms for at most 60 s. Exit status 0, or 1 with the reason on standard error; 2 for a usage error.

#include "tests/support/PollUntil.h"
#include "tests/support/gui/ImagePixels.h"
#include "tests/support/gui/ScreenCapture.h"

#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 4 && argc != 5)
    {
        std::cerr << "usage: brivane_capture_window DISPLAY WINDOW PICTURE.png [AARRGGBB]\n";
        return 2;
    }
    const std::string display = argv[1];
    const std::string window = argv[2];
    const juce::File picture = juce::File::getCurrentWorkingDirectory().getChildFile(argv[3]);
    const std::string awaited = argc == 5 ? juce::String(argv[4]).toUpperCase().toStdString() : "";

    std::string problem;
    const bool saved = Brivane::Testing::PollUntil(
        [&]
        {
            try
            {
                const juce::Image image = Brivane::Testing::CaptureWindow(display, window);
                const bool shows = awaited.empty() ||
                                   Brivane::Testing::CountPixels(image, image.getBounds(),
                                                                 [&](juce::Colour colour) {
                                                                     return Brivane::Testing::Argb(colour) == awaited;
                                                                 }) > 0;
                if (shows)
                {
                    picture.deleteFile();
                    juce::FileOutputStream out(picture);
                    if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, out))
                        throw std::runtime_error("cannot write " + picture.getFullPathName().toStdString());
                    return true;
                }
                problem = "the window shows no pixel of colour " + awaited;
            }
            catch (const std::runtime_error& error)
            {
                problem = error.what();
            }
            return false;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100));
    if (saved)
        return 0;
    std::cerr << "brivane_capture_window: " << problem << "\n";
    return 1;
}
