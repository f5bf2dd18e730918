#pragma once
// Helpers shared by the files of the security handler.

#include "pdf/reader/security/StandardSecurity.h"

namespace tessivo::pdf::security::detail {

QByteArray legacyPasswordBytes(const QString& password); // Windows-1252
QString preparedUnicodePassword(const QString& password);
QByteArray unicodePasswordBytes(const QString& password); // prepared, UTF-8, at most 127 bytes
QByteArray padPassword(const QByteArray& password);
int legacyKeyBytes(const TEncrypt& e);
QByteArray xorKey(const QByteArray& key, int i);
QByteArray legacyFileKey(const QByteArray& padded, const QByteArray& id, const TEncrypt& e);
bool legacyUserMatches(const QByteArray& padded, const QByteArray& id, const TEncrypt& e, QByteArray& key);
QByteArray modernFileKey(const QByteArray& password, const TEncrypt& e, bool* owner);
// The prepared password first, then the password as typed.
QByteArray modernFileKeyForPassword(const QString& password, const TEncrypt& e, bool* owner);

} // namespace tessivo::pdf::security::detail
