// Stands in for a program that another one starts (qorvent-qt for qorvent): writes each
// argument it was given on a line of its own, as UTF-8 text, and ends with status 7.
#include <cstdio>

#include "common/system.h"

int main(int argc, char** argv) {
    qv::sys::useStandardStreams();
    const auto args = qv::sys::commandLineArguments(argc, argv);
    for (size_t i = 1; i < args.size(); ++i) std::printf("%s\n", args[i].c_str());
    return 7;
}
