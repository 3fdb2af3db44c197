// Temporary folders and whole files, for the tests of every folder.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A fresh folder of the test's own in the temporary folder, removed with everything in it when
// the object goes (its own permissions put back first, for a test that took them away). Its
// name holds the test's name, or `name` when one is given (a name outside ASCII, say), and a
// random part.
class TempDir {
  public:
    explicit TempDir(const fs::path& name = {}) {
        fs::path folder = "qorvent-";
        if (name.empty()) {
            folder += testName();
        } else {
            folder += name;
        }
        folder +=
            "-" + std::to_string(std::random_device{}()) + std::to_string(std::random_device{}());
        path_ = fs::temp_directory_path() / folder;
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

  private:
    // The running test's name, in letters, digits and dashes ("x" outside a test).
    static std::string testName() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        if (info == nullptr) return "x";
        std::string name = info->name();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
        return name;
    }

    fs::path path_;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes `bytes` as the whole file.
inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Lines split at CR LF; a missing CR before a LF is kept in the line, so tests see it.
inline std::vector<std::string> crlfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}
