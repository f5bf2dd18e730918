// Fuzz target of the script editor's highlighter: a script's text (from a
// document, a template or a paste) is coloured line by line, then an edit
// in its middle opens a comment and a template string, which colours the
// lines after it again.

#include "scripting/ui/CodeEditor.h"

#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_js_highlighter";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
    QTextDocument document;
    tessivo::scripting::TJavaScriptHighlighter highlighter(&document);
    document.setPlainText(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    // A new highlighter colours from the event loop; here at once.
    highlighter.rehighlight();
    QTextCursor cursor(&document);
    cursor.setPosition(document.characterCount() / 2);
    cursor.insertText(QStringLiteral("/*`\n/"));
    return 0;
}
