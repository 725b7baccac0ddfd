#include "Platform/LibsecretBackend.h"
#include "Stores/KeychainError.h"
#include "Stores/KeychainStore.h"

#include <QTest>

#undef signals
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <libsecret/secret.h>
#pragma GCC diagnostic pop

// A real GNOME Keyring that is locked, where the unlock prompt cannot be answered (there is
// no display for it, as when the user dismisses it).
class tst_KeychainStoreLocked : public QObject
{
    Q_OBJECT

private slots:
    void lockedKeyringIsReportedClearly();
};

void tst_KeychainStoreLocked::lockedKeyringIsReportedClearly()
{
    LibsecretBackend backend;
    KeychainStore store(backend);
    const QUuid saved = QUuid::createUuid();
    QVERIFY(store.save(QStringLiteral("antes"), saved).ok());

    GError *error = nullptr;
    SecretService *service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    QVERIFY(service);
    GList *collections = secret_service_get_collections(service);
    QVERIFY(secret_service_lock_sync(service, collections, nullptr, nullptr, &error) > 0);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);

    const Outcome<void> refused = store.save(QStringLiteral("nueva"), QUuid::createUuid());
    QVERIFY(!refused.ok());
    QCOMPARE(refused.error().description(), KeychainError::lockedDescription());
    // Reading a locked keyring gives nothing rather than an error.
    QCOMPARE(store.password(saved), std::nullopt);
}

QTEST_GUILESS_MAIN(tst_KeychainStoreLocked)
#include "tst_KeychainStoreLocked.moc"
