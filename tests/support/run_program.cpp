/*
 * Splits a command text into words in one pass, carrying the open quote, if there is one, and
 * whether a word has begun.
 */
#include "tests/support/run_program.h"

namespace testproc {

std::vector<std::string> shellWords(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = '\0';
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = '\0';
            else
                word += c;
        } else if (quote == '"') {
            // Within double quotes a backslash escapes just these four characters; before another
            // one it stays in the word.
            if (c == '"')
                quote = '\0';
            else if (c == '\\' && i + 1 < command.size() &&
                     std::string_view("\"\\$`").find(command[i + 1]) != std::string_view::npos)
                word += command[++i];
            else
                word += c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            // Set for an opening quote too, so that '' on its own gives an empty word instead of
            // none.
            inWord = true;
            if (c == '\'' || c == '"')
                quote = c;
            else if (c == '\\' && i + 1 < command.size())
                word += command[++i];
            else
                word += c;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

}  // namespace testproc
