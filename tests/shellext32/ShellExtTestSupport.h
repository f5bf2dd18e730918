#pragma once
// Shared by the 32-bit shell library's tests: where the library and the
// tools are, running them with an environment, and their JSON answers.

#include "TestSupport.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tessivo::test {

inline QString shellLibraryPath() { return builtProgram(QStringLiteral("program/libPDFTessivo.so")); }
inline QString hostProgramPath() { return builtProgram(QStringLiteral("tests/tools/host/tessivo-host")); }

// The probe with extra environment entries ("NAME=VALUE").
ProcessResult runProbeWith(const QStringList& args, const QStringList& env = {});
// The first line of a process's output as a JSON object (empty when it is none).
QJsonObject jsonOf(const ProcessResult& r);

// Writes a value into the test's settings store (root HKCU or HKLM).
void setDWord(bool machine, const QString& key, const QString& name, quint32 value);
void setString(bool machine, const QString& key, const QString& name, const QString& value);
void setBinary(bool machine, const QString& key, const QString& name, const QByteArray& value);

} // namespace tessivo::test
