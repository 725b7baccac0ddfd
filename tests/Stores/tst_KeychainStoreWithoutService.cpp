/*
 * Checks how KeychainStore behaves when the Secret Service cannot be reached: saving fails with a
 * Keychain error, reading gives no password, and deleting simply returns. It then searches the
 * user's folders to make sure the password was not written to a file instead. A second test covers
 * the text for an error code with no description of its own.
 */
#include "Platform/LibsecretBackend.h"
#include "Stores/KeychainError.h"
#include "Stores/KeychainStore.h"

#include <QDirIterator>
#include <QFile>
#include <QTest>

// Runs on a D-Bus session that can start no Secret Service (see run-isolated).
class tst_KeychainStoreWithoutService : public QObject
{
    Q_OBJECT

private slots:
    void saveFailsClearlyAndWritesNothing();
    void unknownCodeReadsAsKeychainError();
};

void tst_KeychainStoreWithoutService::saveFailsClearlyAndWritesNothing()
{
    LibsecretBackend backend;
    KeychainStore store(backend);
    const QString password = QStringLiteral("never-on-disk-4711");
    const QUuid id = QUuid::createUuid();

    const Outcome<void> saved = store.save(password, id);
    QVERIFY(!saved.ok());
    QCOMPARE(saved.error().domain(), Error::Domain::Keychain);
    QCOMPARE(saved.error().description(), KeychainError::noServiceDescription());
    QCOMPARE(store.password(id), std::nullopt);
    store.deletePassword(id);

    // No fallback: the password is in no file under the test's HOME or XDG folders.
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        // Hidden files are listed too, since settings and caches often start with a dot.
        QDirIterator it(qEnvironmentVariable(variable), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // A file that cannot be read fails the test, because its contents could not be ruled
            // out.
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(password.toUtf8()), qPrintable(file.fileName()));
        }
    }
}

void tst_KeychainStoreWithoutService::unknownCodeReadsAsKeychainError()
{
    QCOMPARE(KeychainError::make(-1).description(), QStringLiteral("Error de Keychain (-1)."));
    QCOMPARE(KeychainError::make(-1).code(), -1);
}

QTEST_GUILESS_MAIN(tst_KeychainStoreWithoutService)
#include "tst_KeychainStoreWithoutService.moc"
