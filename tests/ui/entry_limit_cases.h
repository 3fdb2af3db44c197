// Entry limits count bytes of UTF-8 and never split a character: the same cases for both
// backends.
#pragma once

#include <string>
#include <vector>

struct EntryLimitCase {
    int limit;
    std::string given;
    std::string kept;
};

inline const std::vector<EntryLimitCase>& entryLimitCases() {
    static const std::vector<EntryLimitCase> cases = {
        {5, "abcdefgh", "abcde"},
        {4, "abc\xC3\xA9", "abc"},          // é is two bytes: it does not fit whole
        {5, "abc\xC3\xA9", "abc\xC3\xA9"},  // exactly the limit
        {2, "\xE2\x82\xAC", ""},            // € is three bytes
        {7, "\xF0\x9F\x8C\x8A\xF0\x9F\x8C\x8A", "\xF0\x9F\x8C\x8A"},  // four-byte characters
        {1998, std::string(1000, 'x') + std::string(1000, 'y'),
         std::string(1000, 'x') + std::string(998, 'y')},
    };
    return cases;
}

// 999 two-byte characters fill a 1998-byte limit; the thousandth does not fit.
inline std::string twoByteText(int characters) {
    std::string s;
    for (int i = 0; i < characters; ++i) s += "\xC3\xA9";
    return s;
}
