/*
 * A small value type made through named factories, so that a label can only accompany `connected`.
 * A default-constructed state equals `disconnected()`.
 */
#pragma once

#include <QMetaType>
#include <QString>

// The state of the application's one connection. `connected` carries the label shown for it.
class ConnectionState final
{
public:
    enum class Case { disconnected, connecting, connected };

    ConnectionState() = default;
    static ConnectionState disconnected() { return ConnectionState(Case::disconnected, {}); }
    static ConnectionState connecting() { return ConnectionState(Case::connecting, {}); }
    static ConnectionState connected(const QString &label)
    {
        return ConnectionState(Case::connected, label);
    }

    Case kind() const { return m_case; }
    bool isConnected() const { return m_case == Case::connected; }
    bool isConnecting() const { return m_case == Case::connecting; }
    // Empty unless connected.
    const QString &label() const { return m_label; }

    // Compares the label too: two connected states with different labels are unequal.
    friend bool operator==(const ConnectionState &, const ConnectionState &) = default;

private:
    // Private, so callers cannot pair a label with another state.
    ConnectionState(Case kind, QString label) : m_case(kind), m_label(std::move(label)) {}

    Case m_case = Case::disconnected;
    QString m_label;
};

// Lets a QVariant carry the state.
Q_DECLARE_METATYPE(ConnectionState)
