/*
 * Passes messages and translations to replaceable handlers, with standard error and the unchanged
 * text as the fallbacks.
 */
#include "core/base/Messages.h"

#include <cstdio>
#include <mutex>

namespace tessivo {

namespace {
// Guards both handlers. They are copied under the lock and called after its release, so a handler
// may itself show a message or install another handler without deadlock.
std::mutex g_mutex;
MessageHandler& messageHandler()
{
    static MessageHandler h;
    return h;
}
TranslateHandler& translateHandler()
{
    static TranslateHandler h;
    return h;
}

int writeToStandardError(const MessageRequest& r)
{
    QString line = r.caption.isEmpty() ? r.text : r.caption + ": " + r.text;
    // The pair goes first so that it becomes one space, not two.
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace('\n', ' ').replace('\r', ' ');
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
    return r.defaultAnswer;
}
} // namespace

bool IsNonInteractive() { return qEnvironmentVariable("TESSIVO_NONINTERACTIVE") == QLatin1String("1"); }

int ShowMessage(const MessageRequest& request)
{
    MessageHandler h;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        h = messageHandler();
    }
    // The environment is checked on each call and overrules an installed handler.
    if (IsNonInteractive() || !h)
        return writeToStandardError(request);
    return h(request);
}

void SetMessageHandler(MessageHandler handler)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    messageHandler() = std::move(handler);
}

QString TranslateText(const QString& text)
{
    TranslateHandler h;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        h = translateHandler();
    }
    return h ? h(text) : text;
}

void SetTranslateHandler(TranslateHandler handler)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    translateHandler() = std::move(handler);
}

} // namespace tessivo
