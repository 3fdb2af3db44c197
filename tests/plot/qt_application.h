// One QApplication for the tests that draw or open windows, made by the first that needs it.
#pragma once

#include <QApplication>

inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "test_plot";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
}
