/*
 * Checks that KeychainStore adds, replaces, reads and deletes passwords by profile UUID, with
 * LibsecretBackend passing the work to a running Secret Service. The tests write through m_store,
 * then check either by reading back through it or with itemsOnService(), which asks libsecret
 * directly and so goes round the store. Saved items stay in the keyring from one test to the next,
 * so the tests use fresh UUIDs and look at their own accounts or compare counts.
 */
#include "Models/Identifier.h"
#include "Platform/LibsecretBackend.h"
#include "Stores/KeychainStore.h"

#include <QTest>

#undef signals
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <libsecret/secret.h>
#pragma GCC diagnostic pop

// Runs against a real GNOME Keyring on a private D-Bus session (see run-isolated).
class tst_KeychainStore : public QObject
{
    Q_OBJECT

private slots:
    void firstSaveAddsSecondReplaces();
    void roundTrip_data();
    void roundTrip();
    void absentPassword();
    void deleteMissingItemIsQuiet();
    void deleteRemovesOnlyThatProfile();

private:
    // Plain Qt copies of an item's data, which stay valid after the libsecret objects they came
    // from are released.
    struct Item
    {
        QMap<QString, QString> attributes;
        QByteArray secret;
    };
    // Every item of Quorvel's service, read straight from the Secret Service.
    static QList<Item> itemsOnService();

    // Declared before m_store, which is built with it: members are initialised in this order and
    // destroyed in the reverse one.
    LibsecretBackend m_backend;
    KeychainStore m_store{m_backend};
};

// Searches by the service attribute alone, so items of all accounts match, and copies attributes
// and secrets out before releasing the libsecret objects.
QList<tst_KeychainStore::Item> tst_KeychainStore::itemsOnService()
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    // qFatal ends the whole run: QVERIFY returns without a value and cannot be used in a function
    // that returns a list.
    if (!service)
        qFatal("no Secret Service: %s", error->message);
    // Made without free functions, so the table leaves its constant strings alone when it is
    // released.
    GHashTable *query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char *>("service"),
                        const_cast<char *>(KeychainStore::service));
    // SECRET_SEARCH_ALL is needed because a plain search stops at one match, and
    // SECRET_SEARCH_LOAD_SECRETS because the secrets are read from the items below.
    GList *found = secret_service_search_sync(
        service, nullptr, query,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    QList<Item> items;
    for (GList *l = found; l; l = l->next) {
        auto *secretItem = static_cast<SecretItem *>(l->data);
        Item item;
        GHashTable *attributes = secret_item_get_attributes(secretItem);
        GHashTableIter iter;
        gpointer key, value;
        g_hash_table_iter_init(&iter, attributes);
        while (g_hash_table_iter_next(&iter, &key, &value))
            item.attributes.insert(QString::fromUtf8(static_cast<const char *>(key)),
                                   QString::fromUtf8(static_cast<const char *>(value)));
        g_hash_table_unref(attributes);
        // Null when the item has no secret loaded; item.secret then stays empty.
        if (SecretValue *secret = secret_item_get_secret(secretItem)) {
            gsize length = 0;
            const gchar *bytes = secret_value_get(secret, &length);
            item.secret = QByteArray(bytes, static_cast<qsizetype>(length));
            secret_value_unref(secret);
        }
        items.append(item);
    }
    g_list_free_full(found, g_object_unref);
    g_hash_table_unref(query);
    g_object_unref(service);
    return items;
}

void tst_KeychainStore::firstSaveAddsSecondReplaces()
{
    const QUuid id = QUuid::createUuid();
    const QString account = Identifier::toText(id);
    QVERIFY(m_store.save(QStringLiteral("primera"), id).ok());
    QVERIFY(m_store.save(QStringLiteral("segunda"), id).ok());

    // Filtered by account because the keyring also holds what other tests saved.
    QList<Item> mine;
    for (const Item &item : itemsOnService())
        if (item.attributes.value(QStringLiteral("account")) == account)
            mine.append(item);
    // One item, not two: the second save has to find the first by its attributes and replace it.
    QCOMPARE(mine.size(), 1);
    QCOMPARE(mine.first().secret, QByteArray("segunda"));
    // The secret is nowhere but in the secret: Quorvel's attributes are exactly these two.
    // (GNOME Keyring may add its own "xdg:schema" entry naming the item type.)
    QMap<QString, QString> attributes = mine.first().attributes;
    attributes.removeIf([](const auto &entry) { return entry.key().startsWith("xdg:"); });
    const QMap<QString, QString> expected{
        {QStringLiteral("service"), QString::fromLatin1(KeychainStore::service)},
        {QStringLiteral("account"), account}};
    QCOMPARE(attributes, expected);
    for (const QString &value : mine.first().attributes)
        QVERIFY(!value.contains(QStringLiteral("segunda")));
    // Holds only if the account text has no lower-case letters, which fixes the spelling used to
    // find the item again.
    QVERIFY(account == account.toUpper());
}

void tst_KeychainStore::roundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("ascii") << QStringLiteral("s3cret!");
    // The emoji takes two UTF-16 units in the QString and four bytes in UTF-8, so a faulty
    // conversion would show.
    QTest::newRow("non-ascii") << QStringLiteral("contraseña ñandú €😀");
    // Spaces alone are a password like any other: neither trimmed nor taken as absent.
    QTest::newRow("blanks") << QStringLiteral("   ");
}

void tst_KeychainStore::roundTrip()
{
    QFETCH(QString, password);
    const QUuid id = QUuid::createUuid();
    QVERIFY(m_store.save(password, id).ok());
    QCOMPARE(m_store.password(id), std::optional<QString>(password));
}

void tst_KeychainStore::absentPassword()
{
    QCOMPARE(m_store.password(QUuid::createUuid()), std::nullopt);
}

void tst_KeychainStore::deleteMissingItemIsQuiet()
{
    // Compared with a count taken beforehand, not with zero, since earlier tests leave their items
    // behind.
    const qsizetype before = itemsOnService().size();
    m_store.deletePassword(QUuid::createUuid());
    QCOMPARE(itemsOnService().size(), before);
}

void tst_KeychainStore::deleteRemovesOnlyThatProfile()
{
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    QVERIFY(m_store.save(QStringLiteral("uno"), first).ok());
    QVERIFY(m_store.save(QStringLiteral("dos"), second).ok());
    QCOMPARE(m_store.password(first), std::optional<QString>(QStringLiteral("uno")));
    QCOMPARE(m_store.password(second), std::optional<QString>(QStringLiteral("dos")));
    m_store.deletePassword(first);
    QCOMPARE(m_store.password(first), std::nullopt);
    QCOMPARE(m_store.password(second), std::optional<QString>(QStringLiteral("dos")));
}

QTEST_GUILESS_MAIN(tst_KeychainStore)
#include "tst_KeychainStore.moc"
