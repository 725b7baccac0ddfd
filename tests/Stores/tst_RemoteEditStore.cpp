/*
 * Tests the store that watches working copies open in an external editor and uploads what is
 * saved. The test owns the time: m_clock moves only when told to, and tick() advances it and then
 * runs one scan() to its end, so waits of many seconds take no real time. FakeUploader takes the
 * place of the server, recording what it is given and answering with success, a queued failure or
 * a promise that the test completes. init() builds a new store for every run of a test; an edit
 * has to be opened before the file is changed, because changes are judged against the contents at
 * opening. Results are read from the recorded calls and from m_messages, which keeps the status
 * texts in order.
 */
#include "Stores/EditError.h"
#include "Stores/EditRecord.h"
#include "Stores/RemoteEditStore.h"
#include "Support/Await.h"
#include "Support/ManualClock.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Takes what the store sends, as the app model's upload function would: the snapshot's bytes
// at the moment of the call.
struct FakeUploader
{
    struct Call
    {
        // Read during the call, because the snapshot file is removed after the upload and could
        // not be looked at later.
        QByteArray contents;
        QString fileName;
        QString remotePath;
        QUuid profileID;
        // What the server's file should look like before it is replaced; no value means that the
        // upload goes without that check.
        std::optional<RemoteStamp> expected;
    };
    QList<Call> calls;
    QList<Error> failures; // the next calls fail with these, in order
    // Set: the next call waits for the test.
    std::shared_ptr<QPromise<Outcome<RemoteStamp>>> held;
    // What the server shows of the file after each upload.
    RemoteStamp after{true, 7, 1700000100};

    // Works for one call: it is cleared when that call is held, so the next one is answered at
    // once.
    bool holdNext = false;

    RemoteEditStore::Uploader function()
    {
        // The function keeps a pointer to this object, which therefore has to stay in place for as
        // long as the store can upload. init() assigns a new value to the same member and so keeps
        // the address valid.
        return [this](const QString &local, const QString &remote, const QUuid &profile,
                      const std::optional<RemoteStamp> &expected) {
            QFile file(local);
            file.open(QIODevice::ReadOnly);
            // Recorded before the outcome is chosen, so calls that fail or are held count as well.
            calls.append({file.readAll(), QFileInfo(local).fileName(), remote, profile, expected});
            // Holding comes before the queued failures, which then stay for a later call.
            if (holdNext) {
                holdNext = false;
                held = std::make_shared<QPromise<Outcome<RemoteStamp>>>();
                // The future is handed out started but unfinished; the store gets its answer when
                // the test adds a result and calls finish().
                held->start();
                return held->future();
            }
            // Failures are used up in order. Once none are left, a call succeeds and reports the
            // stamp in after.
            if (!failures.isEmpty())
                return QtFuture::makeReadyFuture(Outcome<RemoteStamp>(failures.takeFirst()));
            return QtFuture::makeReadyFuture(Outcome<RemoteStamp>(after));
        };
    }
};

} // namespace

// The edit store with a clock the test moves and passes the test starts, against real files.
class tst_RemoteEditStore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and for each row of its
    // data, so no row sees the edits or calls of another.
    void init();
    void cleanup();

    void editorSetting_data();
    void editorSetting();
    void openWithoutEditorDoesNothing();
    void openLaunchesTheEditor();
    void launchFailureReachesTheMessage();
    void oneSaveIsUploadedAfterTheQuietPeriod();
    void quickSavesPostponeTheUpload();
    void undoneChangeUploadsNothing();
    void failedUploadWaitsTenSeconds_data();
    void failedUploadWaitsTenSeconds();
    void changeDuringUploadIsSentOnceAfterIt();
    void changeBeforeTheSnapshotIsWhatCounts();
    void editorSavePatterns_data();
    void editorSavePatterns();
    void sameNameInTwoFoldersIsTwoEdits();
    void serverChangeWaitsForTheUser();
    void saveAsRefusesTakenNamesAndFollowsTheNewName();
    void unsentRecordsNameOnlyTheirOwnCopy_data();
    void unsentRecordsNameOnlyTheirOwnCopy();

private:
    QString workingCopy(const QString &folder, const QString &name, const QByteArray &contents);
    void write(const QString &path, const QByteArray &contents);
    // Moves the clock on and runs one pass to its end.
    void tick(std::chrono::milliseconds by = 700ms);
    void openEdit(const QString &path, const QString &remotePath = QStringLiteral("/srv/a.txt"),
                  const std::optional<RemoteStamp> &remote = std::nullopt);
    // Saves a change and moves the clock until the upload has been tried.
    void saveAndWait(const QString &path, const QByteArray &contents);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    ScriptedPanels m_panels;
    std::unique_ptr<RecordingWorkspace> m_workspace;
    ManualClock m_clock;
    FakeUploader m_uploader;
    // Declared after the settings, panels, workspace, clock and uploader that it works with, so it
    // is destroyed before them.
    std::unique_ptr<RemoteEditStore> m_store;
    QStringList m_messages;
    const QUuid m_profile = QUuid::createUuid();
};

void tst_RemoteEditStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<QSettings>(m_dir->filePath("Quorvel.conf"), QSettings::IniFormat);
    // open() refuses to work without an editor, so one is set for every test; the test of that
    // refusal removes it again.
    m_settings->setValue(RemoteEditStore::editorKey, "/usr/bin/editor-de-prueba");
    m_workspace = std::make_unique<RecordingWorkspace>();
    // Drops the calls, the failures and any held promise left by the previous run.
    m_uploader = FakeUploader();
    m_store = std::make_unique<RemoteEditStore>(
        RemoteEditStore::Dependencies{*m_settings, m_panels, *m_workspace, m_clock, 24h});
    m_store->setUploader(m_uploader.function());
    m_messages.clear();
    // The text is read at the moment of the signal, so short-lived messages such as "Subiendo
    // cambios" are kept even when another follows in the same pass.
    connect(m_store.get(), &RemoteEditStore::messageChanged, this,
            [this] { m_messages << m_store->message(); });
}

void tst_RemoteEditStore::cleanup()
{
    // The store must go before init() replaces the settings and the workspace it was built with.
    m_store.reset();
}

QString tst_RemoteEditStore::workingCopy(const QString &folder, const QString &name,
                                         const QByteArray &contents)
{
    QDir().mkpath(m_dir->filePath(folder));
    const QString path = m_dir->filePath(folder + "/" + name);
    write(path, contents);
    return path;
}

void tst_RemoteEditStore::write(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // Overwrites the same file in place; the other ways in which editors save are played out in
    // editorSavePatterns(). The contents are on disk when the function returns, as QFile then
    // closes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(contents);
}

void tst_RemoteEditStore::tick(std::chrono::milliseconds by)
{
    // The clock moves first, so the pass already sees the new time.
    m_clock.advance(by);
    QFuture<void> pass = m_store->scan();
    QVERIFY(awaitFinished(pass, 10000));
}

void tst_RemoteEditStore::saveAndWait(const QString &path, const QByteArray &contents)
{
    // The first pass, after 0.7 s, notices the change and starts the quiet period; the second
    // comes 1.5 s later, past the 1.2 s needed, and uploads. The period counts from when the
    // change was seen, not from when it was written.
    write(path, contents);
    tick();
    tick(1500ms);
}

void tst_RemoteEditStore::openEdit(const QString &path, const QString &remotePath,
                                   const std::optional<RemoteStamp> &remote)
{
    auto opened = m_store->open(path, remotePath, m_profile, remote);
    // A failed check here returns from this helper only. The test is marked as failed, but its
    // caller goes on.
    QVERIFY(awaitFinished(opened));
    QVERIFY2(opened.result().ok(), errorText(opened.result()));
}

void tst_RemoteEditStore::editorSetting_data()
{
    // No value stands for a cancelled panel and leaves the setting alone, which is not the same as
    // a confirmed answer without a file.
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("cancelled: unchanged") << std::optional<QString>() << "/usr/bin/editor-de-prueba"
                                          << "editor-de-prueba";
    // The name shown is the file's name without its folder and extension: /opt/gedit.bin becomes
    // gedit.
    QTest::newRow("executable") << std::optional<QString>("/opt/gedit.bin") << "/opt/gedit.bin"
                                << "gedit";
    // "desktop" only marks the place of a path in the temporary folder, which is not known while
    // the table is built; the test puts the real path in.
    QTest::newRow("desktop entry") << std::optional<QString>("desktop") << "desktop"
                                   << "Editor de pruebas";
    QTest::newRow("confirmed without a file: cleared") << std::optional<QString>("") << ""
                                                       << "";
}

void tst_RemoteEditStore::editorSetting()
{
    QFETCH(std::optional<QString>, answer);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    const QString entry = m_dir->filePath("editor.desktop");
    // The group of the action comes first and has a Name of its own, so taking the first Name in
    // the file would give "Ventana nueva". The Spanish name is expected rather than the plain one.
    write(entry, "[Desktop Action Nueva]\nName=Ventana nueva\n"
                 "[Desktop Entry]\nType=Application\nName=Test Editor\n"
                 "Name[es]=Editor de pruebas\nExec=true %U\n");
    if (answer && *answer == "desktop")
        answer = entry;
    if (stored == "desktop")
        stored = entry;
    m_panels.editorAnswers.enqueue(answer);
    m_store->chooseEditor();
    QCOMPARE(m_store->editorDisplayName(), shown);
    // What the next start of Quorvel reads.
    QSettings again(m_settings->fileName(), QSettings::IniFormat);
    QCOMPARE(again.value(RemoteEditStore::editorKey).toString(), stored);
    QCOMPARE(m_store->editorURL().has_value(), !stored.isEmpty());
}

void tst_RemoteEditStore::openWithoutEditorDoesNothing()
{
    m_settings->remove(RemoteEditStore::editorKey);
    const QString path = workingCopy("w", "a.txt", "uno");
    auto opened = m_store->open(path, "/srv/a.txt", m_profile);
    QVERIFY(awaitFinished(opened));
    // The refusal reaches the caller through the result alone: nothing is watched, no editor
    // starts and the status text does not change.
    QCOMPARE(opened.result().error().description(),
             QStringLiteral("Selecciona un editor externo."));
    QVERIFY(!m_store->isWatching());
    QVERIFY(m_workspace->opened.isEmpty());
    QVERIFY(m_messages.isEmpty());
}

void tst_RemoteEditStore::openLaunchesTheEditor()
{
    const QString path = workingCopy("w", "a.txt", "uno");
    // A copy that does not exist fails before anything is watched, so a mistaken path leaves no
    // edit behind.
    auto missing = m_store->open(m_dir->filePath("w/no-existe.txt"), "/srv/x", m_profile);
    QVERIFY(awaitFinished(missing));
    QVERIFY(!missing.result().ok());
    QVERIFY(!m_store->isWatching());

    openEdit(path);
    QCOMPARE(m_messages, QStringList{"Editando a.txt · subida automática al guardar"});
    QCOMPARE(m_workspace->opened.size(), 1);
    QCOMPARE(m_workspace->opened.first(),
             qMakePair(path, QStringLiteral("/usr/bin/editor-de-prueba")));
    QVERIFY(m_store->isWatching());
    // Nothing changed: passes stay silent.
    tick();
    // Far beyond the quiet period, so an upload caused by opening alone would show up here.
    tick(5s);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_uploader.calls.isEmpty());
}

void tst_RemoteEditStore::launchFailureReachesTheMessage()
{
    m_workspace->launchError = "No se puede abrir el editor «vim».";
    openEdit(workingCopy("w", "a.txt", "uno"));
    // The launch error arrives after open() has already succeeded, so the second message has to be
    // waited for.
    QVERIFY(QTest::qWaitFor([&] { return m_messages.size() == 2; }));
    QCOMPARE(m_messages, (QStringList{"Editando a.txt · subida automática al guardar",
                                      "No se puede abrir el editor «vim»."}));
    // Still watched.
    write(m_dir->filePath("w/a.txt"), "dos");
    tick();
    QCOMPARE(m_store->message(), QStringLiteral("Cambios pendientes: a.txt"));
}

void tst_RemoteEditStore::oneSaveIsUploadedAfterTheQuietPeriod()
{
    const QString path = workingCopy("w", "a.txt", "uno");
    openEdit(path, "/srv/docs/a.txt");
    write(path, "uno y dos");
    // Removes the message about opening, so that the lists below hold only what the save caused.
    m_messages.clear();
    tick();
    QCOMPARE(m_messages, QStringList{"Cambios pendientes: a.txt"});
    tick(); // 0.7 s after the change was seen is not more than 1.2 s
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_uploader.calls.isEmpty());
    tick(); // 1.4 s
    // The last two messages come from one pass: the pass that starts an upload ends only when the
    // upload has been answered.
    QCOMPARE(m_messages, (QStringList{"Cambios pendientes: a.txt", "Subiendo cambios: a.txt…",
                                      "Guardado en servidor: a.txt"}));
    QCOMPARE(m_uploader.calls.size(), 1);
    QCOMPARE(m_uploader.calls[0].contents, QByteArray("uno y dos"));
    QCOMPARE(m_uploader.calls[0].fileName, QStringLiteral("a.txt"));
    QCOMPARE(m_uploader.calls[0].remotePath, QStringLiteral("/srv/docs/a.txt"));
    QCOMPARE(m_uploader.calls[0].profileID, m_profile);
    // The snapshot is gone; only the working copy stays.
    QCOMPARE(QDir(m_dir->filePath("w")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"a.txt"});
    // What was sent now counts as the known contents, so later passes do not send it again.
    tick(5s);
    QCOMPARE(m_uploader.calls.size(), 1);
}

void tst_RemoteEditStore::quickSavesPostponeTheUpload()
{
    const QString path = workingCopy("w", "a.txt", "0");
    openEdit(path);
    // The three versions are seen at 0.7, 1.4 and 2.1 s, and each starts the quiet period again.
    // At 2.8 s only 0.7 s have passed since the last, at 3.5 s it is 1.4 s, and only "3" is sent.
    for (const char *version : {"1", "2", "3"}) {
        write(path, version);
        tick();
    }
    tick();
    QVERIFY(m_uploader.calls.isEmpty());
    tick(); // 1.4 s after the last change
    QCOMPARE(m_uploader.calls.size(), 1);
    QCOMPARE(m_uploader.calls[0].contents, QByteArray("3"));
}

void tst_RemoteEditStore::undoneChangeUploadsNothing()
{
    const QString path = workingCopy("w", "a.txt", "original");
    openEdit(path);
    write(path, "cambiado");
    tick();
    // The contents are compared, not the time of the file, so going back to the original leaves
    // nothing to send.
    write(path, "original");
    tick();
    tick(5s);
    QVERIFY(m_uploader.calls.isEmpty());
    // The text from the first change stays, because no upload came to replace it.
    QCOMPARE(m_store->message(), QStringLiteral("Cambios pendientes: a.txt"));
}

void tst_RemoteEditStore::failedUploadWaitsTenSeconds_data()
{
    QTest::addColumn<bool>("changedMeanwhile");
    QTest::newRow("unchanged: sent at the first pass after") << false;
    QTest::newRow("changed: observed, then sent after the quiet period") << true;
}

void tst_RemoteEditStore::failedUploadWaitsTenSeconds()
{
    QFETCH(bool, changedMeanwhile);
    const QString path = workingCopy("w", "a.txt", "v0");
    openEdit(path);
    write(path, "v1");
    tick();
    // A single failure is queued, so the attempt after it succeeds.
    m_uploader.failures << Error(Error::Domain::Sftp, 4,
                                 "Se ha perdido la conexión con el servidor.");
    // 1.3 s after the change was seen is past the 1.2 s, so this pass makes the attempt that
    // fails.
    tick(1300ms);
    QCOMPARE(m_store->message(), QStringLiteral("Pendiente de subir: a.txt · Se ha perdido la "
                                                "conexión con el servidor."));
    if (changedMeanwhile)
        write(path, "v2");
    // For ten seconds the file is not even read: a change goes unnoticed.
    for (int i = 0; i < 14; ++i)
        tick();
    // Fourteen passes of 0.7 s make 9.8 s, still inside the ten, so there has been no second
    // attempt.
    QCOMPARE(m_uploader.calls.size(), 1);
    QVERIFY(m_store->message().startsWith(QStringLiteral("Pendiente de subir")));
    tick(300ms); // 10.1 s after the failure
    // The unchanged contents had their quiet period before the failure, so they go at the first
    // pass that is allowed to try.
    if (!changedMeanwhile) {
        QCOMPARE(m_uploader.calls.size(), 2);
        QCOMPARE(m_uploader.calls[1].contents, QByteArray("v1"));
        QCOMPARE(m_store->message(), QStringLiteral("Guardado en servidor: a.txt"));
        return;
    }
    // "v2" is seen only now and has to wait its own quiet period: 0.7 s after this is too early,
    // 1.4 s is enough.
    QCOMPARE(m_store->message(), QStringLiteral("Cambios pendientes: a.txt"));
    tick();
    QCOMPARE(m_uploader.calls.size(), 1);
    tick();
    QCOMPARE(m_uploader.calls.size(), 2);
    QCOMPARE(m_uploader.calls[1].contents, QByteArray("v2"));
}

void tst_RemoteEditStore::changeDuringUploadIsSentOnceAfterIt()
{
    const QString path = workingCopy("w", "a.txt", "v0");
    openEdit(path);
    write(path, "v1");
    tick();
    m_uploader.holdNext = true;
    // The pass is started by hand because tick() waits for its end, and this one cannot end before
    // the held upload is answered.
    m_clock.advance(1300ms);
    QFuture<void> uploading = m_store->scan();
    // Waits until the uploader has really been called; a change written before that could still
    // get into the snapshot.
    QVERIFY(QTest::qWaitFor([&] { return m_uploader.held != nullptr; }));
    // Passes that run during the upload leave the file alone.
    write(path, "v2");
    tick();
    // These passes end although the first is still waiting, so a running upload does not block the
    // scan.
    tick();
    QCOMPARE(m_store->message(), QStringLiteral("Subiendo cambios: a.txt…"));
    m_uploader.held->addResult(Outcome<RemoteStamp>(m_uploader.after));
    // finish() completes the future; the result added before it is what the store then reads.
    m_uploader.held->finish();
    QVERIFY(awaitFinished(uploading));
    QCOMPARE(m_store->message(), QStringLiteral("Guardado en servidor: a.txt"));
    // The quiet period for "v2" starts at this pass and not when it was written, so it is sent two
    // passes later. The five seconds at the end show that there is no third upload.
    tick();
    QCOMPARE(m_store->message(), QStringLiteral("Cambios pendientes: a.txt"));
    tick();
    tick();
    tick(5s);
    QCOMPARE(m_uploader.calls.size(), 2);
    QCOMPARE(m_uploader.calls[1].contents, QByteArray("v2"));
}

void tst_RemoteEditStore::changeBeforeTheSnapshotIsWhatCounts()
{
    const QString path = workingCopy("w", "a.txt", "v0");
    openEdit(path);
    write(path, "v1");
    tick();
    // The pass has read v1; the editor saves again before the snapshot is taken.
    connect(m_store.get(), &RemoteEditStore::messageChanged, this, [&] {
        // Runs inside the signal, which the store emits after reading the file and before copying
        // it. That puts the second save exactly between the two steps.
        if (m_store->message().startsWith(QStringLiteral("Subiendo")))
            write(path, "v2, más largo");
    });
    tick(1300ms);
    QCOMPARE(m_uploader.calls.size(), 1);
    QCOMPARE(m_uploader.calls[0].contents, QByteArray("v2, más largo"));
    m_messages.clear();
    // Six passes make 4.2 s, more than the quiet period. The store has to remember the contents of
    // the snapshot it sent, not those the pass had read, or it would send the same text twice.
    for (int i = 0; i < 6; ++i)
        tick();
    // Seen once as a change, and recognised as what the server already has.
    QCOMPARE(m_messages, QStringList{"Cambios pendientes: a.txt"});
    QCOMPARE(m_uploader.calls.size(), 1);
}

void tst_RemoteEditStore::editorSavePatterns_data()
{
    // Steps, separated by "|": "w:X" writes X in place, "r:X" writes X to a temporary file renamed
    // over the copy, "b:X" renames the copy to a backup and writes X as a new file, "e" empties the
    // copy, "d" deletes it, "." is one tick of 0.7 s.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("uploads");
    QTest::addColumn<QByteArray>("onServer");
    // Three ticks are the least that lead to an upload: the first sees the change, the second
    // comes after 0.7 s and the third after 1.4 s.
    QTest::newRow("write in place") << "w:nuevo|.|.|." << 1 << QByteArray("nuevo");
    // Both writes fall between two passes, so the first text is never seen.
    QTest::newRow("two quick writes") << "w:uno|w:dos|.|.|." << 1 << QByteArray("dos");
    QTest::newRow("temporary file renamed over")
        << "r:renombrado|.|.|." << 1 << QByteArray("renombrado");
    QTest::newRow("backup, then a new file") << "b:con copia|.|.|." << 1 << QByteArray("con copia");
    // The emptied file is seen as a change, but the text arrives within the quiet period and
    // starts it again, so the empty state is not uploaded.
    QTest::newRow("truncate, pause, write") << "e|.|w:escrito|.|.|." << 1 << QByteArray("escrito");
    // The file is written again, but its contents are those it was opened with, so there is
    // nothing to send.
    QTest::newRow("same contents saved again") << "w:original|.|.|.|." << 0 << QByteArray();
    // The pass that finds no file neither ends the edit nor uploads anything; the file that
    // appears later under the same path is taken as the change.
    QTest::newRow("deleted, recreated a moment later")
        << "d|.|w:otra vez|.|.|." << 1 << QByteArray("otra vez");
}

void tst_RemoteEditStore::editorSavePatterns()
{
    QFETCH(QString, steps);
    QFETCH(int, uploads);
    QFETCH(QByteArray, onServer);
    const QString path = workingCopy("w", "a.txt", "original");
    openEdit(path);
    for (const QString &step : steps.split(u'|')) {
        // Drops the letter and the colon; the steps of one character have no text and do not use
        // it.
        const QByteArray text = step.mid(2).toUtf8();
        if (step == u".") {
            tick();
        } else if (step.startsWith(u"w:")) {
            write(path, text);
        } else if (step.startsWith(u"r:")) {
            write(path + ".tmp", text);
            // The system's rename replaces an existing target, as editors rely on, whereas
            // QFile::rename refuses when the target exists.
            QVERIFY(::rename(QFile::encodeName(path + ".tmp"), QFile::encodeName(path)) == 0);
        } else if (step.startsWith(u"b:")) {
            QVERIFY(QFile::rename(path, path + "~"));
            write(path, text);
        } else if (step == u"e") {
            write(path, {});
        } else if (step == u"d") {
            QVERIFY(QFile::remove(path));
        }
    }
    // Time for a further upload that should not happen, which would raise the count below.
    tick(5s);
    tick();
    QCOMPARE(m_uploader.calls.size(), uploads);
    // With no upload expected the list of calls is empty, and last() must not be called on it.
    if (uploads > 0)
        QCOMPARE(m_uploader.calls.last().contents, onServer);
}

void tst_RemoteEditStore::sameNameInTwoFoldersIsTwoEdits()
{
    const QString first = workingCopy("uno", "a.txt", "1");
    const QString second = workingCopy("dos", "a.txt", "2");
    // The two copies share a name but not a path, and both have to be sent, each to its own
    // target.
    openEdit(first, "/x/a.txt");
    openEdit(second, "/y/a.txt");
    write(first, "1 cambiado");
    write(second, "2 cambiado");
    tick();
    tick();
    tick();
    QCOMPARE(m_uploader.calls.size(), 2);
    QStringList targets{m_uploader.calls[0].remotePath, m_uploader.calls[1].remotePath};
    // The two uploads fall into the same pass and their order is not part of what is tested, so
    // the targets are sorted first.
    targets.sort();
    QCOMPARE(targets, (QStringList{"/x/a.txt", "/y/a.txt"}));
}

void tst_RemoteEditStore::serverChangeWaitsForTheUser()
{
    const RemoteStamp opened{true, 3, 1700000000};
    const QString path = workingCopy("w", "a.txt", "uno");
    openEdit(path, "/srv/a.txt", opened);
    // The store does not look at the server itself: it hands the expected stamp to the uploader
    // and learns of the conflict from this error.
    m_uploader.failures << EditError::remoteChanged("a.txt");
    saveAndWait(path, "mío");
    QCOMPARE(m_uploader.calls.size(), 1);
    QVERIFY(m_uploader.calls[0].expected.has_value());
    // The stamp given at opening has to arrive unchanged, as the check against the server depends
    // on it.
    QVERIFY(m_uploader.calls[0].expected->sameAs(opened));
    QCOMPARE(m_store->message(),
             QStringLiteral("«a.txt» ha cambiado en el servidor desde que lo abriste"));
    QVERIFY(m_store->hasConflict());
    QCOMPARE(m_store->conflictName(), QStringLiteral("a.txt"));
    QCOMPARE(m_store->pendingNames(), QStringList{"a.txt"});
    // Nothing more is tried, however long it waits; the working copy is untouched.
    tick(15s);
    tick(15s);
    // Each of the two passes goes beyond the ten seconds after which a lost connection is tried
    // again, so a conflict is kept out of that retry.
    QCOMPARE(m_uploader.calls.size(), 1);
    QFile copy(path);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("mío"));

    // "Sobrescribir": sent without a check, and later saves are checked against what it left.
    m_store->overwrite();
    // overwrite() sends without a pass or a move of the clock, so the test only has to let the
    // event loop run.
    QVERIFY(
        QTest::qWaitFor([&] { return m_uploader.calls.size() == 2 && !m_store->hasConflict(); }));
    QVERIFY(QTest::qWaitFor([&] { return m_store->message() == "Guardado en servidor: a.txt"; }));
    QCOMPARE(m_uploader.calls[1].expected, std::nullopt);
    QCOMPARE(m_uploader.calls[1].contents, QByteArray("mío"));
    QVERIFY(m_store->pendingNames().isEmpty());
    saveAndWait(path, "mío otra vez");
    QCOMPARE(m_uploader.calls.size(), 3);
    QVERIFY(m_uploader.calls[2].expected->sameAs(m_uploader.after));
}

void tst_RemoteEditStore::saveAsRefusesTakenNamesAndFollowsTheNewName()
{
    const QString path = workingCopy("w", "a.txt", "uno");
    openEdit(path, "/srv/docs/a.txt", RemoteStamp{true, 3, 1700000000});
    // The first failure answers the save and the second the first saveAs() that gets as far as an
    // upload; after that calls succeed.
    m_uploader.failures << EditError::remoteChanged("a.txt") << EditError::nameTaken("b.txt");
    saveAndWait(path, "mío");
    QVERIFY(m_store->hasConflict());

    // A name that is there already: refused by the upload, the choice is asked again.
    m_store->saveAs("b.txt");
    QVERIFY(
        QTest::qWaitFor([&] { return m_uploader.calls.size() == 2 && m_store->hasConflict(); }));
    // Only the last part of the remote path changes: the new name lands in the folder of the file
    // that was opened.
    QCOMPARE(m_uploader.calls[1].remotePath, QStringLiteral("/srv/docs/b.txt"));
    QCOMPARE(m_uploader.calls[1].fileName, QStringLiteral("b.txt"));
    // A stamp that says the file does not exist makes the upload fail on a taken name instead of
    // replacing that file.
    QCOMPARE(m_uploader.calls[1].expected->exists, false);
    QCOMPARE(m_store->message(),
             QStringLiteral("Ya existe «b.txt» en la carpeta del servidor: elige otro nombre."));
    // A name that leaves the folder is refused before anything is sent.
    m_store->saveAs("../c.txt");
    // Checked without waiting, so the refusal has to come before any upload starts, and the
    // conflict stays open for another choice.
    QCOMPARE(m_uploader.calls.size(), 2);
    QVERIFY(m_store->hasConflict());

    m_store->saveAs("a (mío).txt");
    QVERIFY(
        QTest::qWaitFor([&] { return m_uploader.calls.size() == 3 && !m_store->hasConflict(); }));
    QCOMPARE(m_uploader.calls[2].remotePath, QStringLiteral("/srv/docs/a (mío).txt"));
    QVERIFY(
        QTest::qWaitFor([&] { return m_store->message() == "Guardado en servidor: a (mío).txt"; }));
    // The edit goes on under the new name; the working copy keeps its own.
    saveAndWait(path, "mío 2");
    QCOMPARE(m_uploader.calls.size(), 4);
    QCOMPARE(m_uploader.calls[3].remotePath, QStringLiteral("/srv/docs/a (mío).txt"));
    // The name given to the upload follows the new remote name, although the copy on disk is still
    // called a.txt.
    QCOMPARE(m_uploader.calls[3].fileName, QStringLiteral("a (mío).txt"));
    QVERIFY(QFile::exists(path));
}

void tst_RemoteEditStore::unsentRecordsNameOnlyTheirOwnCopy_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("reported");
    QTest::newRow("the copy's name") << "a.txt" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("the folder itself") << "." << false;
    QTest::newRow("the folder above") << ".." << false;
    // This path leads to the very copy that exists, and it is still refused: that a file is there
    // is not enough, the record has to hold a plain name.
    QTest::newRow("a path") << "../ID/a.txt" << false;
    // Cut at the NUL on its way to the system, the path names the copy "a.txt" beside it.
    QTest::newRow("a NUL inside") << QString("a.txt") + QChar(0) + "x" << false;
}

// A record outlives the process and is read back at the next start: only a plain name of a
// file inside the record's own folder is a copy to tell the user of.
void tst_RemoteEditStore::unsentRecordsNameOnlyTheirOwnCopy()
{
    QFETCH(QString, file);
    QFETCH(bool, reported);
    const QString root = m_dir->filePath("RemoteEdits");
    // The real copy exists in each row, so when nothing is reported it is because of the name in
    // the record and not because of a missing file.
    const QString copy = workingCopy("RemoteEdits/ID", "a.txt", "guardado sin subir");
    QFile record(root + "/ID.edit");
    QVERIFY(record.open(QIODevice::WriteOnly));
    // Written as JSON, which escapes the NUL, so that it is still in the name when the record is
    // read back.
    record.write(QJsonDocument(QJsonObject{{"file", file},
                                           {"remotePath", "/srv/a.txt"},
                                           {"uploaded", QString(64, u'0')}})
                     .toJson());
    record.close();
    // A report is the full path of the copy, put together from the record's own folder and the
    // name in it.
    QCOMPARE(EditRecord::unsent(root), reported ? QStringList{copy} : QStringList{});
}

QTEST_GUILESS_MAIN(tst_RemoteEditStore)
#include "tst_RemoteEditStore.moc"
