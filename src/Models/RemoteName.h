#pragma once

#include <QByteArray>
#include <QString>

// Names on an SFTP server are bytes. Valid UTF-8 becomes its text; every byte that is not part
// of valid UTF-8 becomes one lone surrogate U+DC80–U+DCFF, so the name goes back to the server
// byte for byte. Such a name is shown with "�" where those bytes are.
namespace RemoteName {

QString fromBytes(const QByteArray &bytes);
QByteArray toBytes(const QString &name);
// The name as a person reads it: undecodable bytes as U+FFFD.
QString displayed(const QString &name);
// True when the name carries bytes that are not UTF-8.
bool hasRawBytes(const QString &name);

} // namespace RemoteName
