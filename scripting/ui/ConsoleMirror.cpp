/*
 * Turns echoes into bytes for a write callback: Echo picks the form, setColor adds colour
 * sequences on a terminal, and put passes the bytes on. Two flags carry state between echoes:
 * whether the current line is still open, and whether a colour is in force. The newline is written
 * before a new line rather than after its text, so the last line stays open for an append or a
 * replacement. Finish therefore has to come last, to reset the colour and end that line.
 */
#include "scripting/ui/ConsoleMirror.h"

#include <cstdio>
#include <unistd.h>

namespace tessivo::scripting {

namespace {

struct ConsoleColor {
    int r, g, b;
    int ansi; // SGR foreground code
};

// The console's 16 colours and the SGR code of each.
constexpr ConsoleColor kConsoleColors[16] = {
    {0, 0, 0, 30},       {0, 0, 128, 34},     {0, 128, 0, 32},     {0, 128, 128, 36},
    {128, 0, 0, 31},     {128, 0, 128, 35},   {128, 128, 0, 33},   {192, 192, 192, 37},
    {128, 128, 128, 90}, {0, 0, 255, 94},     {0, 255, 0, 92},     {0, 255, 255, 96},
    {255, 0, 0, 91},     {255, 0, 255, 95},   {255, 255, 0, 93},   {255, 255, 255, 97},
};

} // namespace

int NearestConsoleColor(std::uint32_t rgb)
{
    const int r = int((rgb >> 16) & 0xFF), g = int((rgb >> 8) & 0xFF), b = int(rgb & 0xFF);
    int best = 0;
    long bestDistance = -1;
    // The smallest squared RGB distance wins, and the strict comparison keeps the lower index on a
    // tie: 0xFF8000 is 16129 away from both dark yellow (6) and yellow (14), so 6 is returned.
    for (int i = 0; i < 16; ++i) {
        const long dr = r - kConsoleColors[i].r, dg = g - kConsoleColors[i].g, db = b - kConsoleColors[i].b;
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

QByteArray AnsiForConsoleColor(int index)
{
    if (index < 0 || index > 15)
        return QByteArray();
    return "\x1b[" + QByteArray::number(kConsoleColors[index].ansi) + 'm';
}

TConsoleMirror::TConsoleMirror(bool terminal, std::function<void(const QByteArray&)> write)
    : m_terminal(terminal), m_write(std::move(write))
{
}

TConsoleMirror TConsoleMirror::ForStandardOutput()
{
    return TConsoleMirror(::isatty(STDOUT_FILENO) == 1, [](const QByteArray& bytes) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    });
}

void TConsoleMirror::put(const QByteArray& bytes)
{
    if (m_write && !bytes.isEmpty())
        m_write(bytes);
}

void TConsoleMirror::setColor(std::uint32_t color)
{
    if (!m_terminal)
        return;
    // Colour 0 means no colour rather than black. The reset goes out only if a colour was set
    // before, so uncoloured output carries no needless sequences.
    if (color == 0) {
        if (m_colored)
            put("\x1b[0m");
        m_colored = false;
        return;
    }
    put(AnsiForConsoleColor(NearestConsoleColor(color)));
    m_colored = true;
}

void TConsoleMirror::Echo(const QString& text, std::uint32_t color, int option)
{
    // Off a terminal the line cannot be rewritten nor the screen cleared:
    // those echoes are new lines.
    if (!m_terminal && (option == 2 || option == 3))
        option = 0;
    switch (option) {
    case 1:
        setColor(color);
        put(text.toUtf8());
        m_linePending = true;
        break;
    case 2:
        // Back to the line's start, the line erased, the text written.
        put("\r\x1b[2K");
        setColor(color);
        put(text.toUtf8());
        m_linePending = true;
        break;
    case 3:
        // Text and colour are ignored here. The cursor is home on an empty screen, so no line is
        // open and the next new line needs no newline first.
        put("\x1b[2J\x1b[H");
        m_linePending = false;
        break;
    default:
        if (m_linePending)
            put("\n");
        setColor(color);
        put(text.toUtf8());
        m_linePending = true;
        break;
    }
}

void TConsoleMirror::Line(const QString& text, std::uint32_t color) { Echo(text, color, 0); }

void TConsoleMirror::Finish()
{
    setColor(0);
    if (m_linePending)
        put("\n");
    m_linePending = false;
}

} // namespace tessivo::scripting
