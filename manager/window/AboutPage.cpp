/*
 * Gathers the credits of an about page and shows them in a scrolling box, with a small label
 * beside it that draws a language's flag and name. BuildCreditLines joins the component table, the
 * versions found at run time and the authors named in the language files into styled lines.
 * TCreditsBox renders those lines once into an image on the first paint, and the timer and the
 * wheel then only change the offset at which it is drawn. Mouse positions go back through the same
 * offset to a text line, and a line holding a web address goes through SafeLinkUrl before it is
 * opened. Restart drops the image, so the next paint collects everything anew.
 */
#include "manager/window/AboutPage.h"

#include "core/base/MemIniFile.h"
#include "core/base/Messages.h"
#include "core/config/ProgramPaths.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <link.h>

namespace tessivo::manager {

namespace {

QString TA(const char* text) { return TranslateText(QString::fromUtf8(text)); }

// The real file of a loaded shared object whose name starts with soname.
QString loadedFile(const char* soname)
{
    // Carries the prefix in and the result out through the callback's void pointer, since a C
    // callback cannot be a capturing lambda.
    struct Search {
        QByteArray prefix;
        QString found;
    } search{QByteArray(soname), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            // The main program is reported with an empty name, so it is passed over. Returning 0
            // continues the walk and 1 ends it.
            if (!info->dlpi_name || !*info->dlpi_name)
                return 0;
            const QByteArray path(info->dlpi_name);
            const QByteArray leaf = path.mid(path.lastIndexOf('/') + 1);
            // A prefix match lets "libz.so" find a file loaded as "libz.so.1".
            if (!leaf.startsWith(s->prefix))
                return 0;
            // Following symbolic links usually ends at the file with the full version in its name,
            // which ComponentVersion shows.
            s->found = QFileInfo(QFile::decodeName(path)).canonicalFilePath();
            return 1;
        },
        &search);
    return search.found;
}

// Takes the first number that has at least one dot: "OpenSSL 3.0.13 30 Jan 2024" gives "3.0.13",
// while a lone "30" does not match. Returns an empty string when there is none.
QString firstVersionNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("\\d+(\\.\\d+)+"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(0) : QString();
}

} // namespace

// Each entry holds the name, licence, address, library name prefixes and the version function or
// null. ComponentVersion looks up only the first library of an entry, so the one that stands for
// the component must come first.
const std::vector<TCreditComponent>& CreditComponents()
{
    // Every shared library the program, its desktop part and the shell
    // library are linked with, but the system's own (the C and C++
    // run-times, the sanitizers' and the OpenGL dispatch). A test keeps
    // this equal to what the built files need.
    static const std::vector<TCreditComponent> components{
        {"Qt", "GNU Lesser General Public License v3", "https://www.qt.io/",
         {"libQt6Core.so", "libQt6Gui.so", "libQt6Widgets.so", "libQt6Network.so", "libQt6DBus.so"}, "qVersion"},
        {"MuPDF", "GNU Affero General Public License v3 (in the PDF engine library)", "https://mupdf.com/", {},
         nullptr},
        {"Duktape", "MIT License (compiled in)", "https://duktape.org/", {}, nullptr},
        {"QScintilla", "GNU General Public License v3", "https://riverbankcomputing.com/software/qscintilla/",
         {"libqscintilla2_qt6.so"}, nullptr},
        {"OpenSSL", "Apache License 2.0", "https://www.openssl.org/", {"libcrypto.so"}, "OpenSSL_version"},
        {"SQLite", "Public domain", "https://www.sqlite.org/", {"libsqlite3.so"}, "sqlite3_libversion"},
        {"libarchive", "BSD 2-Clause License", "https://www.libarchive.org/", {"libarchive.so"},
         "archive_version_string"},
        {"OpenJPEG", "BSD 2-Clause License", "https://www.openjpeg.org/", {"libopenjp2.so"}, "opj_version"},
        {"LibTIFF", "LibTIFF License (BSD-like)", "http://www.simplesystems.org/libtiff/", {"libtiff.so"},
         "TIFFGetVersion"},
        {"libjpeg-turbo", "IJG License and BSD 3-Clause License", "https://libjpeg-turbo.org/", {"libjpeg.so"},
         nullptr},
        {"GIFLIB", "MIT License", "https://giflib.sourceforge.net/", {"libgif.so"}, nullptr},
        {"FreeType", "FreeType License", "https://freetype.org/", {"libfreetype.so"}, nullptr},
        {"zlib", "zlib License", "https://zlib.net/", {"libz.so"}, "zlibVersion"},
        {"PCRE2", "BSD 3-Clause License", "https://www.pcre.org/", {"libpcre2-16.so"}, nullptr},
        {"GLib", "GNU Lesser General Public License v2.1 or later", "https://gitlab.gnome.org/GNOME/glib",
         {"libglib-2.0.so", "libgobject-2.0.so", "libgio-2.0.so"}, nullptr},
        {"libgsf", "GNU Lesser General Public License v2.1", "https://gitlab.gnome.org/GNOME/libgsf",
         {"libgsf-1.so"}, nullptr},
        {"libxml2", "MIT License", "https://gitlab.gnome.org/GNOME/libxml2", {"libxml2.so"}, nullptr},
        {"XCB", "MIT License", "https://xcb.freedesktop.org/", {"libxcb.so"}, nullptr},
        {"libzint", "BSD 3-Clause License", "https://zint.org.uk/", {"libzint.so"}, nullptr},
    };
    return components;
}

// Tries the sources from best to weakest: the component's own version function, then the name of
// its loaded library file in parentheses, then a version fixed at build time. An empty result
// makes the credits show the name alone.
QString ComponentVersion(const TCreditComponent& component)
{
    if (component.VersionSymbol) {
        const QByteArray symbol(component.VersionSymbol);
        if (symbol == "qVersion")
            return QString::fromLatin1(qVersion());
        // Looking the symbol up at run time needs no header of the library, and a symbol that
        // isn't found just falls through to the file name.
        void* fn = ::dlsym(RTLD_DEFAULT, component.VersionSymbol);
        if (fn) {
            // The cast must match the real signature: OpenSSL_version takes an int, the other
            // listed functions take nothing. A new symbol with different parameters needs its own
            // case here.
            const char* text = symbol == "OpenSSL_version"
                                   ? reinterpret_cast<const char* (*)(int)>(fn)(0)
                                   : reinterpret_cast<const char* (*)()>(fn)();
            const QString v = firstVersionNumber(QString::fromLatin1(text ? text : ""));
            if (!v.isEmpty())
                return v;
        }
    }
    if (!component.Libraries.empty()) {
        // Without a version call: the library file the process has loaded.
        const QString file = loadedFile(component.Libraries.front());
        if (!file.isEmpty())
            return QStringLiteral("(") + QFileInfo(file).fileName() + QLatin1Char(')');
    }
    // These two have no library of their own to ask. The comparison is with the names in
    // CreditComponents, so renaming an entry there loses its version here.
    if (QByteArray(component.Name) == "MuPDF")
        return QStringLiteral(TESSIVO_MUPDF_VERSION);
    if (QByteArray(component.Name) == "Duktape")
        return QStringLiteral(TESSIVO_DUKTAPE_VERSION);
    return {};
}

namespace {

struct TLanguageEntry {
    QString Language;
    QString Authors;
    // Path of the user's guide relative to a base folder, as written in the language file; empty
    // when it names none.
    QString Help;
    QString Folder;
};

// The language files of the program folder and the add-on folder (an add-on
// replaces the program's copy of the same name).
std::vector<TLanguageEntry> languageEntries()
{
    std::vector<TLanguageEntry> entries;
    // File names already taken, compared without regard to case. The add-on folder is walked
    // first, which is what gives its copy precedence.
    QStringList seen;
    const QString addOns = GetAddOnFolder();
    const QString program = Translator().ProgramFolder();
    for (const QString& base : {addOns, program}) {
        if (base.isEmpty())
            continue;
        // The base folders must end with a slash, since the subfolder is appended directly.
        const QString folder = base + QStringLiteral("Lang/");
        for (const QFileInfo& fi : QDir(folder).entryInfoList(QStringList{QStringLiteral("*.lng")}, QDir::Files)) {
            if (seen.contains(fi.fileName(), Qt::CaseInsensitive))
                continue;
            // Noted before the file is read, so an add-on copy hides the program's copy even when
            // it cannot be opened or parsed.
            seen << fi.fileName();
            QFile f(fi.absoluteFilePath());
            // Language files are small; a huge one is no language file.
            if (fi.size() > (qint64(16) << 20) || !f.open(QIODevice::ReadOnly))
                continue;
            int codePage = 1252;
            const std::unique_ptr<TMemIniFile> ini = ParseLanguageFile(f.readAll(), codePage);
            if (!ini)
                continue;
            TLanguageEntry e;
            e.Language = ini->ReadString(QStringLiteral("Config"), QStringLiteral("Language"), QString()).trimmed();
            // Without a Language value the file name serves, so "German.lng" is listed as
            // "German".
            if (e.Language.isEmpty())
                e.Language = fi.completeBaseName();
            e.Authors = ini->ReadString(QStringLiteral("Config"), QStringLiteral("Author"), QString()).trimmed();
            e.Help = ini->ReadString(QStringLiteral("Config"), QStringLiteral("Help"), QString()).trimmed();
            e.Folder = base;
            entries.push_back(e);
        }
    }
    std::sort(entries.begin(), entries.end(), [](const TLanguageEntry& a, const TLanguageEntry& b) {
        return QString::localeAwareCompare(a.Language, b.Language) < 0;
    });
    return entries;
}

// Looks for the guide in both base folders, whichever of them the language file came from.
bool guideFound(const TLanguageEntry& e)
{
    if (e.Help.isEmpty())
        return false;
    const QString addOns = GetAddOnFolder();
    const QString program = Translator().ProgramFolder();
    for (const QString& base : {addOns, program}) {
        if (base.isEmpty())
            continue;
        // Cleaning resolves ".." first, so that the prefix test below sees where the path really
        // leads. The slash added there keeps a base of "/opt/app" from matching "/opt/app2/guide".
        const QString path = QDir::cleanPath(base + e.Help);
        // Only a guide inside the folder counts.
        if (path.startsWith(QDir::cleanPath(base) + QLatin1Char('/')) && QFileInfo(path).isFile())
            return true;
    }
    return false;
}

} // namespace

// Every credit line becomes one text block in the box, so an address must stay alone on its line
// for LinkAt to hand it on whole. The empty lines are the spacing between entries and, at the end,
// between the last line and the first when the text comes round again.
std::vector<TCreditLine> BuildCreditLines()
{
    std::vector<TCreditLine> lines;
    lines.push_back({TA("This program uses the following copyrighted components and controls"), TCreditLine::Heading});
    lines.push_back({QString(), TCreditLine::Empty});
    for (const TCreditComponent& c : CreditComponents()) {
        const QString version = ComponentVersion(c);
        lines.push_back({QString::fromUtf8(c.Name) + (version.isEmpty() ? QString() : QLatin1Char(' ') + version),
                         TCreditLine::Title});
        lines.push_back({QString::fromUtf8(c.Licence), TCreditLine::Plain});
        lines.push_back({QString::fromUtf8(c.Url), TCreditLine::Plain});
        lines.push_back({QString(), TCreditLine::Empty});
    }
    // Read once and used for both lists below, since collecting the entries opens and parses every
    // language file.
    const std::vector<TLanguageEntry> languages = languageEntries();
    lines.push_back({TA("Interface localizations Credits"), TCreditLine::Heading});
    for (const TLanguageEntry& e : languages)
        lines.push_back({e.Language + QStringLiteral(" - ") + e.Authors, TCreditLine::Plain});
    lines.push_back({QString(), TCreditLine::Empty});
    lines.push_back({TA("User's Guide Creation, or Localization, Credits"), TCreditLine::Heading});
    if (QFileInfo(Translator().DefaultHelpFile()).isFile())
        lines.push_back({QStringLiteral("English - ") + TA("the PDF-Tessivo developers"), TCreditLine::Plain});
    for (const TLanguageEntry& e : languages)
        if (guideFound(e))
            lines.push_back({e.Language + QStringLiteral(" - ") + e.Authors, TCreditLine::Plain});
    lines.push_back({QString(), TCreditLine::Empty});
    lines.push_back({QString(), TCreditLine::Empty});
    return lines;
}

QUrl SafeLinkUrl(const QString& text)
{
    const QString t = text.trimmed();
    // Controls and blanks never belong in an address handed on.
    for (const QChar c : t)
        if (c.category() == QChar::Other_Control || c.isSpace())
            return {};
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return url.path().contains(QLatin1Char('@')) ? url : QUrl();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
        return url;
    return {};
}

bool OpenLink(const QString& text)
{
    const QUrl url = SafeLinkUrl(text);
    if (!url.isValid())
        return false;
    // Reported before the check below, so the window driver learns of the link in both cases.
    TWindowDriver::Report(QJsonObject{{QStringLiteral("event"), QStringLiteral("link")},
                                      {QStringLiteral("target"), url.toString(QUrl::FullyEncoded)}});
    // With this variable set the link counts as opened but no browser or mail program is started.
    if (!qEnvironmentVariableIsEmpty("TESSIVO_UI_REPORT"))
        return true;
    return QDesktopServices::openUrl(url);
}

QString MailingListLink()
{
    QUrl url(QStringLiteral("mailto:pdftessivo-list@pdftessivo.org"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Subscribe to the PDF-Tessivo mailing list"));
    query.addQueryItem(QStringLiteral("body"),
                       QStringLiteral("Please add me to the PDF-Tessivo mailing list."));
    url.setQuery(query);
    // Full encoding turns the blanks of the subject and body into %20; SafeLinkUrl would refuse
    // the link with plain blanks in it.
    return url.toString(QUrl::FullyEncoded);
}

// ---- The credits box ---------------------------------------------------------------------

TCreditsBox::TCreditsBox(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PaintBox1"));
    // Without tracking, move events come only while a button is held, and the cursor would not
    // change over a link.
    setMouseTracking(true);
    // The text image is transparent between the letters, so the background has to be painted
    // before each paintEvent.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Only set up here; the text stands still until the timer is started.
    Timer1->setInterval(1000 / TicksPerSecond);
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(true); });
}

TCreditsBox::~TCreditsBox() = default;

// Throws away the rendered text but does not build it again: the null image makes the next
// paintEvent call build, which also sets the offset.
void TCreditsBox::Restart()
{
    FText = QImage();
    FDocument.reset();
    FTextHeight = 0;
    FWrap = true;
    FPause = 0;
    update();
}

// Lays the credit lines out at the current width, renders them into FText and puts the scroll at
// its start. FDocument is kept afterwards because LineAt needs its layout for hit tests.
void TCreditsBox::build()
{
    FLines = BuildCreditLines();
    FDocument = std::make_unique<QTextDocument>();
    FDocument->setDefaultFont(font());
    FDocument->setDocumentMargin(0);
    QTextCursor cursor(FDocument.get());
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    bool first = true;
    for (const TCreditLine& line : FLines) {
        // A new document already has one empty block, so the first line uses it. This keeps one
        // block per credit line.
        if (!first)
            cursor.insertBlock();
        first = false;
        cursor.setBlockFormat(centred);
        QTextCharFormat format;
        if (line.Style == TCreditLine::Heading) {
            format.setFontWeight(QFont::Bold);
            // A font set in pixels reports a point size of -1, hence the fixed 12; a 10 point font
            // gives headings of 12.5.
            format.setFontPointSize(font().pointSizeF() > 0 ? font().pointSizeF() * 1.25 : 12);
        } else if (line.Style == TCreditLine::Title) {
            format.setFontWeight(QFont::Bold);
        }
        cursor.setCharFormat(format);
        cursor.insertText(line.Text, format);
    }
    // At least 1 by 1, as an image with a zero side is null and paintEvent would build again on
    // every paint.
    const int w = std::max(1, width());
    FDocument->setTextWidth(w);
    FTextHeight = std::max(1, int(std::ceil(FDocument->size().height())));
    // Rendered once: every tick only moves it.
    FText = QImage(w, FTextHeight, QImage::Format_ARGB32_Premultiplied);
    FText.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is used elsewhere.
        QPainter p(&FText);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        // The layout draws text in the palette's Text colour, but here it stands on the window
        // background, so WindowText takes its place.
        context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
        FDocument->documentLayout()->draw(&p, context);
    }
    // A negative offset moves the text down: in a box 200 high it starts at -100, with its first
    // line at the middle.
    FOffset = -height() / 2;
    FWrap = true;
}

void TCreditsBox::paintEvent(QPaintEvent*)
{
    // The width test must use the same lower bound as build, or a box of zero width would never
    // match its image.
    if (FText.isNull() || FText.width() != std::max(1, width()))
        build();
    QPainter p(this);
    const int h = FTextHeight;
    // With a text 1000 high, offset 900 in a box 200 high draws this copy at -900. It ends at y
    // 100, where the copy below takes over.
    p.drawImage(QPoint(0, -FOffset), FText);
    // FWrap true means nothing has been wheeled yet, and the space above the first line stays
    // blank. After a wheel step the text is endless upwards too.
    if (!FWrap)
        p.drawImage(QPoint(0, -FOffset - h), FText);
    if (-FOffset + h < height())
        p.drawImage(QPoint(0, -FOffset + h), FText);
}

void TCreditsBox::resizeEvent(QResizeEvent* event)
{
    // A change of height alone also needs the restart, because the starting offset depends on it.
    QWidget::resizeEvent(event);
    Restart();
}

// Moves the text up by one pixel or uses up one tick of the pause. Wheel calls it with false to
// get past the mouse-over stop, since the pointer is normally over the box while wheeling.
void TCreditsBox::Timer1Timer(bool fromTimer)
{
    if (FText.isNull())
        return;
    if (FInTick) {
        ++FDropped;
        return;
    }
    // This comes before the pause is counted, so a pause left by the wheel runs down only after
    // the pointer has gone.
    if (fromTimer && FMouseOver)
        return;
    FInTick = true;
    if (FPause > 0) {
        --FPause;
    } else {
        // The remainder keeps its sign in C++: -100 becomes -99, so the blank lead-in scrolls by
        // once, and 999 of 1000 becomes 0, where the copy below has just reached the top.
        FOffset = (FOffset + 1) % std::max(1, FTextHeight);
        update();
    }
    FInTick = false;
}

void TCreditsBox::Wheel(bool down)
{
    FOffset += down ? 10 : -10;
    // From here on both paintEvent and textY treat the text as endless in both directions, until
    // build sets the flag again.
    FWrap = false;
    Timer1Timer(false);
    // Set after the call above, which would otherwise use up one of the three ticks.
    FPause = 3;
}

void TCreditsBox::enterEvent(QEnterEvent* event)
{
    FMouseOver = true;
    QWidget::enterEvent(event);
}

void TCreditsBox::leaveEvent(QEvent* event)
{
    FMouseOver = false;
    unsetCursor();
    QWidget::leaveEvent(event);
}

// Turns a y in the box into a y in the document, the reverse of the drawing in paintEvent; -1
// means no text there. With a height of 1000 and offset 990, y 30 gives 1020 and so 20.
int TCreditsBox::textY(int y) const
{
    if (FTextHeight <= 0)
        return -1;
    int t = y + FOffset;
    // Matches the blank lead-in: at offset -100, y 50 gives -50 and hits nothing. Once FWrap is
    // false the same point lies on the copy above, at 950.
    if (FWrap && t < 0)
        return -1;
    t %= FTextHeight;
    if (t < 0)
        t += FTextHeight;
    return t;
}

QString TCreditsBox::LineAt(const QPoint& pos) const
{
    if (!FDocument)
        return {};
    const int y = textY(pos.y());
    if (y < 0)
        return {};
    // A fuzzy hit takes the nearest text position, so the empty space beside a centred line counts
    // as that line.
    const int at = FDocument->documentLayout()->hitTest(QPointF(pos.x(), y), Qt::FuzzyHit);
    if (at < 0)
        return {};
    // The block is the whole credit line, even where the layout has broken it over several rows.
    return FDocument->findBlock(at).text();
}

QString TCreditsBox::LinkAt(const QPoint& pos) const
{
    const QString line = LineAt(pos);
    // Only a rough test for showing the hand cursor and trying the click; OpenLink decides whether
    // the text is an address.
    return line.contains(QLatin1String("http")) ? line.trimmed() : QString();
}

void TCreditsBox::mouseMoveEvent(QMouseEvent* event)
{
    // Set here as well as in enterEvent, so a move is enough to hold the scrolling.
    FMouseOver = true;
    setCursor(LinkAt(event->position().toPoint()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    QWidget::mouseMoveEvent(event);
}

void TCreditsBox::mousePressEvent(QMouseEvent* event)
{
    const QString link = LinkAt(event->position().toPoint());
    if (!link.isEmpty())
        OpenLink(link);
    QWidget::mousePressEvent(event);
}

void TCreditsBox::wheelEvent(QWheelEvent* event)
{
    // Only the direction counts: each vertical event is one step of Wheel, whatever its angle. A
    // negative angle means turning towards the user, which moves on down the text.
    if (event->angleDelta().y() != 0)
        Wheel(event->angleDelta().y() < 0);
    // Keeps the event from going on to the parent widget, sideways turns included.
    event->accept();
}

QStringList TCreditsBox::Lines() const
{
    QStringList out;
    // Before the first paint FLines is still empty, so the lines are collected for this call alone
    // and not stored.
    const std::vector<TCreditLine> lines = FLines.empty() ? BuildCreditLines() : FLines;
    for (const TCreditLine& l : lines)
        out << l.Text;
    return out;
}

QJsonObject TCreditsBox::DriverState() const
{
    return QJsonObject{{QStringLiteral("offset"), FOffset},
                       {QStringLiteral("paused"), FMouseOver || FPause > 0},
                       {QStringLiteral("lines"), QJsonArray::fromStringList(Lines())}};
}

// ---- The language label -------------------------------------------------------------------

TLanguageLabel::TLanguageLabel(QWidget* parent) : QLabel(parent) {}

// Looks in the program folder first and then in the add-on folder, and keeps the first picture
// that can be read. The old flag is cleared beforehand, so a language without one shows only its
// name.
void TLanguageLabel::LoadLanguageFlag(const QString& language)
{
    FFlag = QImage();
    FFlagFile.clear();
    // A language name is a file name here, never a path.
    if (!language.isEmpty() && !language.contains(QLatin1Char('/')) && language != QLatin1String("..")
        && language != QLatin1String(".")) {
        const QString leaf = QStringLiteral("Lang/Flags/") + language + QStringLiteral(".gif");
        for (const QString& base : {Translator().ProgramFolder(), GetAddOnFolder()}) {
            if (base.isEmpty() || !QFileInfo(base + leaf).isFile())
                continue;
            QImageReader reader(base + leaf);
            // The content decides the format, so a picture of another kind under the .gif name
            // still loads.
            reader.setDecideFormatFromContent(true);
            // A flag is a small picture; anything huge is not one.
            const QSize size = reader.size();
            // Reads the size ahead of decoding, so an oversized picture is passed over without
            // being unpacked, and the next folder gets its turn.
            if (size.isValid() && (size.width() > 256 || size.height() > 256))
                continue;
            const QImage image = reader.read();
            if (!image.isNull()) {
                FFlag = image;
                FFlagFile = base + leaf;
                break;
            }
        }
    }
    // The flag's width is part of sizeHint, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize TLanguageLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    // The gap of 5 must equal the one in paintEvent. A flag 24 wide with text 60 wide gives 24 + 5
    // + 60 + 4 = 93.
    const int flagWidth = FFlag.isNull() ? 0 : FFlag.width() + 5;
    return QSize(flagWidth + fm.horizontalAdvance(text()) + 4, std::max(fm.height() + 4, FFlag.height() + 2));
}

QSize TLanguageLabel::minimumSizeHint() const { return sizeHint(); }

// Draws everything itself, without QLabel's own painting: the flag centred vertically at the left
// edge and the text after it, or from the edge when there is no flag.
void TLanguageLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    int x = 0;
    if (!FFlag.isNull()) {
        p.drawImage(QPoint(0, (height() - FFlag.height()) / 2), FFlag);
        x = FFlag.width() + 5;
    }
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QRect(x, 2, width() - x, height() - 2), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace tessivo::manager
