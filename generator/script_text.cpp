#include "script_text.h"

#include <stdexcept>
#include <string>

namespace KAVLib {

std::string ExpandTemplate(std::string_view text, const tTemplateValues& values)
{
    static constexpr std::string_view kMark = "@@";
    // One allocation: the text, a CR for each line and every value once (a
    // marker used twice only costs a reallocation).
    std::size_t size = text.size() + text.size() / 16;
    for (const auto& value : values) size += value.second.size();
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy the plain run up to the next line end or marker in one go.
        std::size_t next = i;
        while (next < text.size() && text[next] != '\n' && text[next] != '@') ++next;
        out.append(text.substr(i, next - i));
        i = next;
        if (i == text.size()) break;
        if (text[i] == '\n') {
            out += "\r\n";
            ++i;
            continue;
        }
        if (text.compare(i, kMark.size(), kMark) != 0) {
            out += '@';
            ++i;
            continue;
        }
        const std::size_t nameStart = i + kMark.size();
        const std::size_t nameEnd = text.find(kMark, nameStart);
        if (nameEnd == std::string_view::npos) {
            throw std::invalid_argument("Unclosed marker in the script template");
        }
        const std::string_view name = text.substr(nameStart, nameEnd - nameStart);
        bool found = false;
        for (const auto& [key, value] : values) {
            if (key == name) {
                out += value;
                found = true;
                break;
            }
        }
        if (!found) {
            throw std::invalid_argument("No value for the script template's marker " + std::string(name));
        }
        i = nameEnd + kMark.size();
    }
    return out;
}

tBoardParts SplitBoardTemplate()
{
    // The first row of step 108 (the first click into the board's form), and
    // the last row of step 112 (the wait for the save's answer).
    static constexpr std::string_view kTypingStarts = "              console.log(thisFileName+\":108 - ";
    static constexpr std::string_view kSaveWaitRow = "              await waitForSave(";
    const std::string_view board = BoardTemplate();
    const std::size_t typing = board.find(kTypingStarts);
    const std::size_t waitRow = board.find(kSaveWaitRow);
    // Each row once, in this order, and nothing of the form before step 108.
    if (typing == std::string_view::npos || waitRow == std::string_view::npos || waitRow < typing ||
        board.find(kTypingStarts, typing + 1) != std::string_view::npos ||
        board.find(kSaveWaitRow, waitRow + 1) != std::string_view::npos) {
        throw std::logic_error("The board template has no single step 108 before a single wait for the save");
    }
    const std::size_t close = board.find('\n', waitRow);
    if (close == std::string_view::npos) throw std::logic_error("The board template ends inside the save's wait");
    return {board.substr(0, typing), board.substr(typing, close + 1 - typing), board.substr(close + 1)};
}

}  // namespace KAVLib
