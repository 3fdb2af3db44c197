// What the Windows sources of every part need beyond common/system.h: text as the system's wide
// calls take it, and a command line for a program they start.
#pragma once

#include <string>
#include <string_view>

namespace qv::sys {

// UTF-8 text as UTF-16, the text of the system's wide calls.
std::wstring wideText(std::string_view utf8);

// One argument of a command line as the C runtime's start-up code and CommandLineToArgvW split
// it again: quoted when it holds a blank or a quote or is empty, with a quote escaped and the
// backslashes before a quote (or before the closing one) doubled.
std::wstring commandLineArgument(const std::wstring& arg);

}  // namespace qv::sys
