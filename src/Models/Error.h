#pragma once

#include <QString>

// A failure as a value: where it came from, the code of that source, and the Spanish text the
// user sees. Errors cross threads inside Outcome values, never as exceptions.
class Error final
{
public:
    enum class Domain {
        Service,  // the SFTP service itself (not connected)
        Keychain, // the secret store
        Ssh,      // connection, authentication, host key
        Sftp,     // a status answered by the SFTP server
        File,     // the local file system
        Store,    // the settings store
        Edit,     // remote edits
    };

    Error(Domain domain, int code, QString description)
        : m_domain(domain), m_code(code), m_description(std::move(description))
    {}

    Domain domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &description() const { return m_description; }

    friend bool operator==(const Error &, const Error &) = default;

private:
    Domain m_domain;
    int m_code;
    QString m_description;
};
