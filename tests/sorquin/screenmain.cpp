// Runs the tests inside an application object on a virtual X display of their own.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>

#include "virtualdisplay.h"

int main(int argc, char** argv)
{
    VirtualDisplay display;
    if (!display.Start("Xvfb", "800x600x24")) {
        std::fprintf(stderr, "no virtual X display (is Xvfb installed?)\n");
        return 1;
    }
    setenv("DISPLAY", display.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 1;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
