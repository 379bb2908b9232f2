// Small file helpers shared by the settings, the lists and the log.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pendulark {

enum class FileRead { Ok, Missing };  // Missing: cannot be opened as a regular file

// Reads at most maxBytes from the start of the file.
FileRead readWholeFile(const std::string& path, std::string& out, size_t maxBytes = 64u << 20);
// Writes the bytes. atomic: a temporary file in the same folder, flushed and
// renamed over the old one, so a failure leaves the old file as it was.
bool writeWholeFile(const std::string& path, std::string_view bytes, bool atomic, unsigned mode = 0644);
// The last maxBytes of the file (all of it when shorter).
FileRead readFileTail(const std::string& path, std::string& out, size_t maxBytes);
bool canOpenForReading(const std::string& path);
bool makeDirectory(const std::string& path);
// The line rules of the text files: a line ends at CR, LF is ignored anywhere, a
// "#" anywhere drops the line, text after the last CR is ignored. fn gets each line
// (at most maxKept bytes of it), its full length without "#", and whether it is dropped.
template <class Fn>
void forEachLine(const std::string& bytes, size_t maxKept, Fn fn) {
    std::string line;
    size_t length = 0;
    bool drop = false;
    for (unsigned char c : bytes) {
        if (c == '\n') continue;
        if (c == '#') {
            drop = true;
        } else if (c == '\r') {
            fn(line, length, drop);
            drop = false;
            line.clear();
            length = 0;
        } else {
            ++length;
            if (line.size() < maxKept) line.push_back(static_cast<char>(c));
        }
    }
}
// Control bytes (below 32, and 127) become blanks: one event, one line.
std::string blankControls(std::string s);

}  // namespace pendulark
