#pragma once
// The pictures of the reader's tool buttons. A tool button shows its picture
// alone, its caption being its tooltip: the desktop theme's icon where the
// theme has one that draws at the bar's size, else one drawn here in the
// palette's colours, sharp at any size.

#include <QIcon>
#include <QSize>

namespace tessivo::reader {

enum class TReaderTool {
    SidePanel,
    Open,
    SaveAs,
    Favourites,
    FitPage,
    TwoPages,
    Tiles,
    RotateCCW,
    RotateCW,
    PreviousResult,
    NextResult,
};

// The theme's icon of the tool when it draws something at size, else ours.
QIcon ReaderToolIcon(TReaderTool tool, const QSize& size);

// Our own picture of the tool, whatever the theme holds.
QIcon DrawnReaderToolIcon(TReaderTool tool);

// Whether the icon draws anything at that size (a pixel not transparent).
bool IconDrawsAt(const QIcon& icon, const QSize& size);

} // namespace tessivo::reader
