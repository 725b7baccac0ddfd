/*
 * Saves, deletes, imports and connects server profiles through a TabModel, and checks the model's
 * list against the profile store, the keychain and the in-memory server's log. Profiles and
 * passwords are kept apart and joined by the profile's id, so many tests look at both sides after
 * one command. The last groups start from outside input: an sftp link, which goes through the app,
 * and an SSH configuration written to the home folder, which those tests remove at the end.
 */
#include "Support/ModelFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Saved servers and their passwords.
class tst_TabModelProfiles : public QObject
{
    Q_OBJECT

private slots:
    void saveReplacesInPlaceOrAppends();
    void savePasswordRules_data();
    void savePasswordRules();
    void failedPasswordStoreIsPresented();
    void deleteProfileClearsOnlyItsSelection();
    void connectSavedWithoutPasswordAsksForIt_data();
    void connectSavedWithoutPasswordAsksForIt();
    void importFromTheSshConfiguration();
    void routeWithMatchExecLeavesTheWindowFree();
    void linkConnectsASavedServerOrFillsTheForm_data();
    void linkConnectsASavedServerOrFillsTheForm();

private:
    // The name gives the host too: profile("a") is ana at a.example.org. Port and start folder
    // keep their defaults.
    static ServerProfile profile(const QString &name)
    {
        ServerProfile p;
        p.name = name;
        p.host = name + QStringLiteral(".example.org");
        p.username = QStringLiteral("ana");
        return p;
    }
};

void tst_TabModelProfiles::saveReplacesInPlaceOrAppends()
{
    ModelFixture f;
    TabModel &model = f.start();
    const ServerProfile a = profile("a"), b = profile("b");
    model.save(a, {});
    model.save(b, {});
    // The copy keeps a's id, and that is what save() goes by: the entry is replaced where it
    // stands, giving {changed, b} instead of a third one at the end.
    ServerProfile changed = a;
    changed.port = 2222;
    model.save(changed, {});
    QCOMPARE(model.profiles(), (QList<ServerProfile>{changed, b}));
    QCOMPARE(f.profileStore.load(), model.profiles());
    // The selection follows the last save, so it has gone from b back to a.
    QCOMPARE(model.selectedProfileID(), std::optional<QUuid>(a.id));
    QCOMPARE(model.status(), QStringLiteral("Servidor guardado"));
}

// An empty password in save() means "leave the stored one alone". Blanks are a password like any
// other and are neither trimmed nor taken as empty.
void tst_TabModelProfiles::savePasswordRules_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty keeps the earlier one") << ""
                                                 << "primera";
    QTest::newRow("blanks are stored") << "   "
                                       << "   ";
    QTest::newRow("new one replaces") << "segunda"
                                      << "segunda";
}

void tst_TabModelProfiles::savePasswordRules()
{
    QFETCH(QString, second);
    QFETCH(QString, stored);
    ModelFixture f;
    TabModel &model = f.start();
    const ServerProfile a = profile("a");
    model.save(a, QStringLiteral("primera"));
    model.save(a, second);
    QCOMPARE(f.keychain.password(a.id), std::optional<QString>(stored));
    // The second save writes to the same item, found by the profile's id, and leaves no second one
    // behind.
    QCOMPARE(f.secrets.itemCount(), 1);
}

void tst_TabModelProfiles::failedPasswordStoreIsPresented()
{
    ModelFixture f;
    TabModel &model = f.start();
    const ServerProfile kept = profile("kept");
    model.save(kept, {});
    // Set after "kept" is saved, so that the failure falls on the password of the next profile.
    f.secrets.failNextStore(
        Error(Error::Domain::Keychain, 5, QStringLiteral("El llavero está bloqueado.")));
    NotificationLog log(model);
    const ServerProfile a = profile("a");
    model.save(a, QStringLiteral("x"));
    // The profile is stored, the selection stays where it was.
    QCOMPARE(f.profileStore.load().size(), 2);
    QCOMPARE(model.selectedProfileID(), std::optional<QUuid>(kept.id));
    // The error is the end of this save: "Servidor guardado" must not appear in the log.
    QCOMPARE(log.only({"status", "errorMessage"}),
             (QStringList{"errorMessage=El llavero está bloqueado.", "status=Error"}));
}

void tst_TabModelProfiles::deleteProfileClearsOnlyItsSelection()
{
    ModelFixture f;
    TabModel &model = f.start();
    const ServerProfile a = profile("a"), b = profile("b");
    model.save(a, QStringLiteral("pa"));
    model.save(b, QStringLiteral("pb"));
    // b was saved last, so it is selected. Deleting a must therefore leave the selection alone,
    // while deleting b clears it.
    QCOMPARE(model.selectedProfileID(), std::optional<QUuid>(b.id));
    model.deleteProfile(a);
    QCOMPARE(model.selectedProfileID(), std::optional<QUuid>(b.id));
    // Deleting a profile takes its password along, so no orphan remains in the keychain.
    QCOMPARE(f.keychain.password(a.id), std::nullopt);
    model.deleteProfile(b);
    QCOMPARE(model.selectedProfileID(), std::nullopt);
    QVERIFY(model.profiles().isEmpty());
    QVERIFY(f.profileStore.load().isEmpty());
}

void tst_TabModelProfiles::connectSavedWithoutPasswordAsksForIt_data()
{
    QTest::addColumn<bool>("storeEmpty");
    QTest::newRow("nothing stored") << false;
    QTest::newRow("empty password stored") << true;
}

// An empty stored password counts as none: both data rows must give the same message, without
// trying to connect.
void tst_TabModelProfiles::connectSavedWithoutPasswordAsksForIt()
{
    QFETCH(bool, storeEmpty);
    ModelFixture f;
    TabModel &model = f.start();
    const ServerProfile a = profile("a");
    model.save(a, {});
    // Written straight to the secret store, as save() doesn't store an empty password. The service
    // and the upper-case id without braces must match the key the keychain looks up; otherwise
    // this row would only repeat "nothing stored".
    if (storeEmpty)
        QVERIFY(f.secrets
                    .store(QString::fromLatin1(KeychainStore::service),
                           a.id.toString(QUuid::WithoutBraces).toUpper(), {})
                    .ok());
    NotificationLog log(model);
    model.connectSaved(a);
    // The whole log is compared, so the error is the sole notification: no "connecting", and the
    // status keeps the text of the earlier save.
    QCOMPARE(log.entries,
             QStringList{"errorMessage=No hay una contraseña guardada para este servidor. "
                         "Edita el perfil e introdúcela."});
    QCOMPARE(model.status(), QStringLiteral("Servidor guardado"));
    QVERIFY(f.server.log().isEmpty());
}

void tst_TabModelProfiles::linkConnectsASavedServerOrFillsTheForm_data()
{
    // Saved: "web" (ana@web.example:22, start /srv) and "copias" (luis@copias.example:2222).
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("connects"); // the connection the server sees; empty: none
    QTest::addColumn<QString>("folder");   // where the connection starts
    QTest::addColumn<QStringList>("form"); // host, port, user, start folder; empty: none
    QTest::newRow("saved server") << "sftp://ana@web.example"
                                  << "connect ana@web.example:22"
                                  << "/srv" << QStringList{};
    // The host is compared without regard to case, and the saved spelling is used to connect. A
    // folder in the link takes the place of the saved /srv.
    QTest::newRow("saved server, its folder") << "sftp://ana@WEB.example/var/www"
                                              << "connect ana@web.example:22"
                                              << "/var/www" << QStringList{};
    // Without a user in the link, host and port are enough to find the profile, and its own user,
    // luis, logs in.
    QTest::newRow("no user in the link") << "sftp://copias.example:2222/"
                                         << "connect luis@copias.example:2222"
                                         << "/" << QStringList{};
    // Host and port match "web" but the user doesn't, so ana's profile must not be used. A link
    // without a folder fills in "/".
    QTest::newRow("another user") << "sftp://eva@web.example"
                                  << ""
                                  << "" << QStringList{"web.example", "22", "eva", "/"};
    // A link without a port means 22, which is not the saved 2222. The user stays empty in the
    // form and is not borrowed from the saved profile.
    QTest::newRow("another port") << "sftp://copias.example/datos"
                                  << ""
                                  << "" << QStringList{"copias.example", "22", "", "/datos"};
}

void tst_TabModelProfiles::linkConnectsASavedServerOrFillsTheForm()
{
    QFETCH(QString, link);
    QFETCH(QString, connects);
    QFETCH(QString, folder);
    QFETCH(QStringList, form);
    ModelFixture f;
    TabModel &model = f.start();
    ServerProfile web = profile("web");
    web.host = "web.example";
    web.username = "ana";
    web.initialPath = "/srv";
    ServerProfile copias = profile("copias");
    copias.host = "copias.example";
    copias.port = 2222;
    copias.username = "luis";
    // Saved with the password the server accepts, so a link that finds its profile connects
    // without asking.
    model.save(web, f.server.password);
    model.save(copias, f.server.password);
    f.server.addFolder("/srv");
    f.server.addFolder("/var");
    f.server.addFolder("/var/www");

    const Outcome<SftpUrl> url = SftpUrl::parse(link);
    QVERIFY(url.ok());
    // The one tab, not connected, takes the link.
    f.app->openUrl(url.value());
    QCOMPARE(f.app->tabs().size(), 1);
    QVERIFY(waitUntilSettled(model));
    // Keeps just the connection entries of the log. Comparing the whole list also rules out a
    // second attempt.
    QCOMPARE(f.server.log().filter("connect "),
             connects.isEmpty() ? QStringList{} : QStringList{connects});
    if (!connects.isEmpty())
        QCOMPARE(model.currentPath(), folder);
    // The draft is what fills the form. It exists exactly when no saved server was found, so a
    // link either connects or asks, never both.
    const std::optional<ServerProfile> draft = model.draft();
    QCOMPARE(draft.has_value(), !form.isEmpty());
    if (draft)
        QCOMPARE((QStringList{draft->host, QString::number(draft->port), draft->username,
                              draft->initialPath}),
                 form);
    // The saved profiles stay as they were.
    QCOMPARE(model.profiles(), (QList<ServerProfile>{web, copias}));
}

void tst_TabModelProfiles::importFromTheSshConfiguration()
{
    QVERIFY(QDir().mkpath(QDir::homePath() + "/.ssh"));
    QFile config(QDir::homePath() + "/.ssh/config");
    QVERIFY(config.open(QIODevice::WriteOnly));
    // Four Host blocks for two imports: "*.ejemplo.com" is a pattern, not a server to connect to,
    // and "pi" is saved below. The first IdentityFile stands before any Host and so applies to all
    // of them. The comments after "ana" and "pi" must not end up in the values.
    config.write("IdentityFile ~/.ssh/id_global\n"
                 "Host nube\n  HostName = %h.corp.example\n  User ana  # la de trabajo\n"
                 "  Port 2200\n  IdentityFile ~/.ssh/id_nube\n"
                 "Host *.ejemplo.com\n  User web\n"
                 "Host otra\n  HostName 10.9.9.9\n  User luis\n"
                 "Host pi  # Raspberry Pi\n  User pi\n");
    config.close();
    ModelFixture f;
    TabModel &model = f.start();
    // The same address, port and user as "otra", which logs in with other keys: not "otra".
    ServerProfile existing;
    existing.name = "Ya guardado";
    existing.host = "10.9.9.9";
    existing.username = "luis";
    model.save(existing, "x");
    // Its host is the alias "pi", so the configured one counts as already saved, although the name
    // and the user differ.
    ServerProfile pi;
    pi.name = "La Raspberry";
    pi.host = "pi";
    pi.username = "otro";
    model.save(pi, "x");

    model.importSshConfig();
    QCOMPARE(model.status(), QStringLiteral("Se han añadido 2 servidores de ~/.ssh/config."));
    QStringList names;
    for (const ServerProfile &profile : model.profiles())
        names << profile.name;
    // New servers go after the saved ones, in the order of the configuration.
    QCOMPARE(names, (QStringList{"Ya guardado", "La Raspberry", "nube", "otra"}));
    const ServerProfile imported = model.profiles().at(2);
    // Known by its name in the configuration, as `ssh nube`: HostName and every matching
    // IdentityFile are read from there at each connection, nothing is frozen unexpanded.
    QCOMPARE(imported.host, QStringLiteral("nube"));
    QCOMPARE(imported.port, 2200);
    QCOMPARE(imported.username, QStringLiteral("ana"));
    // The IdentityFile makes it a key login, but the key's path is not copied into the profile.
    QCOMPARE(imported.authentication, ServerProfile::Authentication::key);
    QCOMPARE(imported.keyFile, QString());
    QCOMPARE(model.profiles().at(3).username, QStringLiteral("luis"));
    // Kept: the list on disk has it too.
    QCOMPARE(f.profileStore.load().size(), 4);

    // The imported profiles have their alias as host, so a second import recognises them and adds
    // nothing.
    model.importSshConfig();
    QCOMPARE(model.status(), QStringLiteral("No hay servidores nuevos en ~/.ssh/config."));
    QCOMPARE(model.profiles().size(), 4);
    QFile::remove(QDir::homePath() + "/.ssh/config");
}

// A Match exec command runs while the user types: the answer comes later, the window's
// thread never waits for it. The command here waits until the test lets it end.
void tst_TabModelProfiles::routeWithMatchExecLeavesTheWindowFree()
{
    QVERIFY(QDir().mkpath(QDir::homePath() + "/.ssh"));
    // The file whose appearance ends the command's loop. It must not exist yet when the route is
    // asked for.
    const QString go = QDir::homePath() + "/sigue";
    QFile config(QDir::homePath() + "/.ssh/config");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QString("Match host nube exec \"while [ ! -e %1 ]; do sleep 0.05; done\"\n"
                         "  HostName 10.0.0.7\n")
                     .arg(go)
                     .toUtf8());
    config.close();
    ModelFixture f;
    TabModel &model = f.start();
    ServerProfile profile;
    profile.host = "nube";
    profile.username = "ana";
    QFuture<QString> route = model.configuredRoute(profile);
    // Certain, not a matter of timing: the command can't end before the file exists, and the next
    // line creates it. A configuredRoute() that waited for the command would never get here.
    QVERIFY(!route.isFinished());
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(go).open(QIODevice::WriteOnly);
    // Runs the event loop while it waits, so that an answer delivered through it can arrive.
    QTRY_VERIFY(route.isFinished());
    // The HostName of the Match block: the command's success was taken into account, and the
    // result is not just the alias "nube".
    QCOMPARE(route.result(), QStringLiteral("10.0.0.7"));
    // Left behind, it would let the command end at once in the next run.
    QFile::remove(go);
    QFile::remove(QDir::homePath() + "/.ssh/config");
}

QTEST_GUILESS_MAIN(tst_TabModelProfiles)
#include "tst_TabModelProfiles.moc"
