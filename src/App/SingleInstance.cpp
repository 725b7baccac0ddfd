#include "SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

SingleInstance::SingleInstance(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{}

SingleInstance::Role SingleInstance::claim(const QString &link)
{
    if (!m_bus.isConnected())
        return Role::alone;
    if (m_bus.registerService(serviceName)) {
        m_bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
        return Role::first;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName,
                                                       QStringLiteral("Open"));
    call << link;
    // A running window answers at once, unless it is busy starting; the bus's own time-out
    // (25 s) tells one that is stuck.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block);
    return reply.type() == QDBusMessage::ReplyMessage ? Role::handedOver : Role::unanswered;
}

void SingleInstance::Open(const QString &link)
{
    emit openRequested(link);
}
