#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// One Quorvel per user session. The first process takes a well-known name of its own on the
// session bus and answers Open; a later one hands its link (or none) to it and ends, so two
// processes never watch the same working copies nor write the settings at once. Without a
// session bus every process runs alone.
class SingleInstance final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quorvel.Quorvel")

public:
    static inline const QString serviceName = QStringLiteral("org.quorvel.Quorvel");
    static inline const QString objectPath = QStringLiteral("/org/quorvel/Quorvel");

    enum class Role {
        first,      // this process serves the session
        handedOver, // another one took the link: this one ends
        alone,      // no session bus: this process runs on its own
        unanswered, // another one holds the name but did not take the link
    };

    explicit SingleInstance(QDBusConnection bus, QObject *parent = nullptr);
    Role claim(const QString &link);

public slots:
    // Called over the bus by a later process; `link` is empty when it was started without one.
    Q_SCRIPTABLE void Open(const QString &link);

signals:
    void openRequested(const QString &link);

private:
    QDBusConnection m_bus;
};
