#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "common/system.h"
#include "common/system_windows.h"

namespace qv::sys {

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
    const std::wstring wide(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(path.c_str(), wide.c_str());
}

std::FILE* openForWritingInPlace(const std::filesystem::path& path) {
    const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = ::_fdopen(fd, "wb");
    if (!file) {
        const int err = errno;
        ::_close(fd);
        errno = err;
    }
    return file;
}

// NTFS keeps no holes in a file written from its start: the size is what it holds.
std::uintmax_t bytesHeld(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

std::optional<std::uintmax_t> fileSizeLimit() { return std::nullopt; }

// A file open for writing cannot be removed on Windows (the C library opens it without leave
// to delete): being open is the mark.
void markAsBeingWritten(std::FILE*) {}

bool removeIfAbandoned(const std::filesystem::path& path) { return ::_wunlink(path.c_str()) == 0; }

int readAccess(const std::filesystem::path& path) {
    return ::_waccess(path.c_str(), 4) == 0 ? 0 : errno;
}

bool writeRefused(const std::filesystem::path& path) {
    return ::_waccess(path.c_str(), 0) == 0 && ::_waccess(path.c_str(), 2) != 0 && errno == EACCES;
}

std::tm localTime(std::time_t time) {
    std::tm tm{};
    ::localtime_s(&tm, &time);
    return tm;
}

// Windows has no hang-up signal, no file-size limit signal and no broken-pipe signal; Ctrl-Break
// stands for the hang-up.
void onInterrupt(void (*handler)(int signal)) {
    for (int signal : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signal, handler);
}

// The C runtime has no strtof_l; its strtof (mingw-w64's C99 one, correctly rounded) takes the
// decimal point of the runtime's locale, which is "C" unless a program calls setlocale, and
// none of the suite's does on Windows (Qt's application object sets it from the environment
// only on UNIX, and the programs set LC_NUMERIC back to "C" after it anyway).
float readFloatInCLocale(const char* text, char** end) { return std::strtof(text, end); }

std::wstring wideText(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring text(size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), n);
    return text;
}

std::wstring commandLineArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, L'\\');
    return text + L"\"";
}

namespace {

std::string utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string text(size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), n, nullptr,
                          nullptr);
    return text;
}

UINT g_consoleCodePage = 0;  // the console's own, put back at the end

void restoreConsole() { ::SetConsoleOutputCP(g_consoleCodePage); }

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(utf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

void useStandardStreams() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    const UINT codePage = ::GetConsoleOutputCP();  // 0 without a console
    if (codePage == 0 || codePage == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return;
    g_consoleCodePage = codePage;
    std::atexit(restoreConsole);
}

bool readInputLine(std::string& line) {
    line.clear();
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(in, &mode)) {  // a file or a pipe: its bytes as they are
        int c = std::getchar();
        if (c == EOF) return false;
        for (; c != EOF && c != '\n'; c = std::getchar()) line.push_back(static_cast<char>(c));
    } else {
        std::wstring wide;
        wchar_t c = 0;
        DWORD got = 0;
        while (::ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1 && c != L'\n') wide += c;
        if (got == 0 && wide.empty()) return false;
        if (wide.starts_with(L'\x1a')) return false;  // Ctrl-Z ends the input at a console
        line = utf8(wide);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void removeNow(const std::filesystem::path::value_type* path) { ::_wunlink(path); }

void writeNow(const char* bytes, std::size_t size) {
    (void)::_write(2, bytes, static_cast<unsigned>(size));
}

// Windows delivers Ctrl-C on a thread of its own and offers no way to hold it back for a
// moment: a hold is only as good as the handler's reading of the buffers as they stand.
struct InterruptsHeld::Before {};

InterruptsHeld::InterruptsHeld() : before_(std::make_unique<Before>()) {}

InterruptsHeld::~InterruptsHeld() = default;

}  // namespace qv::sys
