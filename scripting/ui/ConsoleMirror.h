#pragma once
// The output of a script chosen by name, mirrored into the standard output
// that the program inherited. On a terminal the echo colours become ANSI
// colour sequences (the nearest of the 16 console colours), a "replace the
// line" echo rewrites the terminal's line and "clear" clears the screen; into
// a pipe or a file every echo is plain text, those two as a new line, so that
// nothing reading the output has escape sequences to filter.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace tessivo::scripting {

// The index (0-15) of the console colour nearest to 0xRRGGBB, in the order
// black, dark blue, dark green, dark cyan, dark red, dark magenta, dark
// yellow, grey, dark grey, blue, green, cyan, red, magenta, yellow, white.
int NearestConsoleColor(std::uint32_t rgb);
// The ANSI sequence that selects a console colour as the text colour.
QByteArray AnsiForConsoleColor(int index);

class TConsoleMirror {
public:
    // write receives every piece of output (already encoded) and flushes it.
    TConsoleMirror(bool terminal, std::function<void(const QByteArray&)> write);
    // The program's standard output; a terminal when it is one.
    static TConsoleMirror ForStandardOutput();

    bool Terminal() const { return m_terminal; }
    bool LinePending() const { return m_linePending; }

    // An echo: option 0 a new line, 1 appended, 2 the line replaced, 3 the
    // screen cleared. Colour 0 restores the terminal's own colours.
    void Echo(const QString& text, std::uint32_t color, int option);
    // A new line in the colour (errors).
    void Line(const QString& text, std::uint32_t color);
    // Ends a pending line and restores the terminal's colours.
    void Finish();

private:
    void setColor(std::uint32_t color);
    void put(const QByteArray& bytes);

    bool m_terminal;
    std::function<void(const QByteArray&)> m_write;
    bool m_linePending = false;
    bool m_colored = false;
};

} // namespace tessivo::scripting
