#pragma once
// Jobs of the MixTools window as the program gets them: written by the block
// writer and read back by the program's reader; the window driver's report
// read back as JSON lines.

#include "core/params/SharedMemoryStream.h"
#include "core/params/ToolConfigLoaders.h"
#include "core/text/Encodings.h"
#include "core/ui/Gauge.h"
#include "core/ui/WindowDriver.h"
#include "tools/mixtools/MixToolsForm.h"

#include <QGroupBox>
#include <QLabel>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace tessivo::test {

inline TMixToolsCfg throughBlock(const TMixToolsCfg& job)
{
    TSharedMemoryStream block;
    WriteMixToolsBlock(block, job);
    block.SetPosition(0);
    TMixToolsCfg cfg;
    ReadMixToolsFields(block, cfg);
    return cfg;
}

// A job of the mode over the files: shown (interactive 1), attachments
// permitted, without options of its own unless jobOptions.
inline TMixToolsCfg mixJob(int mode, const QStringList& files, bool jobOptions = false, int optionsKind = 2)
{
    TMixToolsCfg job;
    for (const QString& f : files)
        job.Files += f + "\r\n";
    job.Options3.Operation = std::uint8_t(mode);
    job.OptionsKind = std::uint8_t(optionsKind);
    job.ShowErrors = 1;
    job.RunDirectly = jobOptions ? 1 : 0;
    job.Permitted = 1;
    return job;
}

inline QByteArray ansi(const QString& text) { return WideToCodePageStr(text, kAnsiCodePage); }

// The window on a job, shown and exposed as the program shows it.
inline std::unique_ptr<mixtools::TMixToolsForm> openMixTools(const TMixToolsCfg& job)
{
    auto form = std::make_unique<mixtools::TMixToolsForm>();
    EXPECT_TRUE(form->ApplyConfig(throughBlock(job)));
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
}

// One window-driver step, which must be possible.
inline void driveStep(QWidget& window, const QJsonObject& step)
{
    QString error;
    EXPECT_TRUE(TWindowDriver::RunStep(&window, step, error)) << error.toStdString();
}

inline QList<QJsonObject> reportLines(const QString& path)
{
    QList<QJsonObject> lines;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

inline QList<QJsonObject> eventsOf(const QList<QJsonObject>& lines, const QString& event)
{
    QList<QJsonObject> out;
    for (const QJsonObject& l : lines)
        if (l.value("event").toString() == event)
            out << l;
    return out;
}

} // namespace tessivo::test
