/*
 * Drives a whole window through WindowFixture and checks what a sidebar section shows and does for
 * the pairs in the application's store. A test first calls connect(), which opens the window,
 * waits for the remote browser and only then saves the pairs. It then finds the section by its
 * title in the "browserPlaces" tree and works a row by mouse, key or menu. Results are read back
 * from the tree, the open dialogs and the store, which the tests also change directly to see the
 * sidebar follow.
 */
#include "Stores/KeepUpdated.h"
#include "Stores/SyncPairStore.h"
#include "Support/WindowFixture.h"
#include "Views/BrowserSidebar.h"
#include "Views/RemoteBrowserView.h"
#include "Views/SyncDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

// "Sincronizaciones" in the sidebar: the saved pairs of the server connected, run again with
// one click, and their row menu.
class tst_SyncSidebar : public QObject
{
    Q_OBJECT

private slots:
    void listsThePairsOfTheServerConnected();
    void oneClickComparesAgain();
    void rowMenuOffersWhatSuitsThePair_data();
    void rowMenuOffersWhatSuitsThePair();
    void editOpensTheDialogWithThePair();
    void forgetAsksFirst();

private:
    // A null profile stands for the server connected: its ID isn't known until the connection is
    // up, so connect() puts it in. Each pair gets a fresh ID, by which a test can find or remove
    // it later.
    static SyncPair pair(const QUuid &profile, const QString &local, const QString &remote,
                         SyncDirection direction = SyncDirection::upload)
    {
        SyncPair made;
        made.id = QUuid::createUuid();
        made.profileID = profile;
        made.localFolder = local;
        made.remoteFolder = remote;
        made.direction = direction;
        return made;
    }
    // Connected, with the pairs saved for the server connected.
    static bool connect(WindowFixture &f, const QList<SyncPair> &pairs);
    // Gives nullptr when no top-level item has the title, which is how the tests check that the
    // section is gone. Going straight to child(0) therefore needs a pair saved for this server.
    static QTreeWidgetItem *section(WindowFixture &f, const QString &title)
    {
        auto *tree = f.find<QTreeWidget>("browserPlaces");
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == title)
                return tree->topLevelItem(i);
        return nullptr;
    }
    // visualItemRect() answers in viewport coordinates, so the menu is opened on the viewport and
    // not on the tree, whose frame could shift the point.
    static QMenu *openRowMenu(WindowFixture &f, QTreeWidgetItem *item)
    {
        auto *tree = f.find<QTreeWidget>("browserPlaces");
        return WindowFixture::openMenu(tree->viewport(), tree->visualItemRect(item).center());
    }
};

bool tst_SyncSidebar::connect(WindowFixture &f, const QList<SyncPair> &pairs)
{
    f.open();
    // The profile ID read below exists only once connected, and the tests need the browser, with
    // its sidebar, as the current screen.
    if (!f.connect() ||
        !QTest::qWaitFor([&] { return qobject_cast<RemoteBrowserView *>(f.screen()); }))
        return false;
    // Each pair is a copy, so a caller's own pair keeps its null profile after this.
    for (SyncPair saved : pairs) {
        if (saved.profileID.isNull())
            saved.profileID = *f.model->connectedProfileID();
        f.app->syncPairs().save(saved);
    }
    return true;
}

void tst_SyncSidebar::listsThePairsOfTheServerConnected()
{
    WindowFixture f;
    // The first and third pairs take the connected profile; the second has a random one, so it
    // must stay out of the list: three saved, two rows.
    QVERIFY(connect(f, {pair({}, "/home/ana/sitio", "/var/www/sitio"),
                        pair(QUuid::createUuid(), "/home/ana/otro", "/srv/otro"),
                        pair({}, "/home/ana/fotos", "/fotos", SyncDirection::download)}));
    QVERIFY(!f.app->syncPairs().pairs().isEmpty());
    QTreeWidgetItem *syncs = section(f, QStringLiteral("Sincronizaciones"));
    QVERIFY(syncs);
    auto *tree = f.find<QTreeWidget>("browserPlaces");
    QCOMPARE(tree->indexOfTopLevelItem(syncs), 1); // after "Ubicaciones"
    QStringList rows;
    for (int i = 0; i < syncs->childCount(); ++i)
        rows << syncs->child(i)->text(0);
    // The rows must follow the order of pairsOf(), so the expected titles are taken from it and
    // not from the order of saving.
    const QList<SyncPair> mine = f.app->syncPairs().pairsOf(*f.model->connectedProfileID());
    QCOMPARE(mine.size(), 2);
    QCOMPARE(rows, (QStringList{mine.at(0).title(), mine.at(1).title()}));
    QCOMPARE(syncs->child(0)->data(0, Qt::AccessibleTextRole).toString(), rows.first());

    // Forgotten elsewhere, the row goes; the last one takes the section with it.
    f.app->syncPairs().remove(mine.at(0).id);
    // The section is looked up again after each removal, so the check doesn't depend on the
    // earlier item still existing.
    QCOMPARE(section(f, QStringLiteral("Sincronizaciones"))->childCount(), 1);
    f.app->syncPairs().remove(mine.at(1).id);
    QVERIFY(!section(f, QStringLiteral("Sincronizaciones")));

    // Kept up to date, a pair says so.
    // Its local folder must be there to be watched.
    QTemporaryDir web;
    // Saved without connect(), so the profile has to be given here. Both earlier pairs are gone by
    // now, which makes this one child(0) below.
    const SyncPair kept = pair(*f.model->connectedProfileID(), web.path(), "/web");
    f.app->syncPairs().save(kept);
    f.app->keepUpdated().switchOn(kept.id);
    QVERIFY(f.app->keepUpdated().isOn(kept.id));
    // What it does is told in the browser's own line.
    auto *said = f.find<QLabel>("syncStatusText");
    QVERIFY(said);
    // Both sides are evaluated again on each try, so the label may catch up with a message that is
    // itself still changing.
    QTRY_COMPARE(said->text(), f.app->keepUpdated().message());
    QVERIFY(said->text().contains(kept.title()));
    QVERIFY(f.find<QWidget>("syncStatusView")->isVisibleTo(f.window.get()));
    QCOMPARE(section(f, QStringLiteral("Sincronizaciones"))->child(0)->text(0),
             kept.title() + QStringLiteral(" · al día"));
}

void tst_SyncSidebar::oneClickComparesAgain()
{
    WindowFixture f;
    QVERIFY(connect(f, {pair({}, "/home/ana/sitio", "/var/www/sitio")}));
    QVERIFY(!f.app->syncPairs().pairs().isEmpty());
    auto *tree = f.find<QTreeWidget>("browserPlaces");
    QTreeWidgetItem *row = section(f, QStringLiteral("Sincronizaciones"))->child(0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(row).center());
    QDialog *preview = nullptr;
    // The lambda assigns and tests at once: the wait ends at the first non-null dialog and leaves
    // it in preview.
    QVERIFY(
        QTest::qWaitFor([&] { return (preview = f.openDialog<QDialog>("syncPreviewDialog")); }));
    // Closed first, so that the wait after Return is for a preview of its own.
    preview->close();
    // Return on the row does the same.
    tree->setFocus();
    tree->setCurrentItem(row);
    QTest::keyClick(tree, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return f.openDialog<QDialog>("syncPreviewDialog"); }));
    // Running a saved pair goes straight to the preview, without the dialog that edits it.
    QVERIFY(!f.openDialog<SyncDialog>("syncDialog"));
}

// Only an upload pair can be kept up to date; the entry is still listed for the other two
// directions, but switched off.
void tst_SyncSidebar::rowMenuOffersWhatSuitsThePair_data()
{
    QTest::addColumn<SyncDirection>("direction");
    QTest::addColumn<bool>("keepable");
    QTest::newRow("Subir los cambios") << SyncDirection::upload << true;
    QTest::newRow("Bajar los cambios") << SyncDirection::download << false;
    QTest::newRow("En los dos sentidos") << SyncDirection::both << false;
}

void tst_SyncSidebar::rowMenuOffersWhatSuitsThePair()
{
    QFETCH(SyncDirection, direction);
    QFETCH(bool, keepable);
    WindowFixture f;
    QVERIFY(connect(f, {pair({}, "/home/ana/sitio", "/var/www/sitio", direction)}));
    QVERIFY(!f.app->syncPairs().pairs().isEmpty());
    QTreeWidgetItem *row = section(f, QStringLiteral("Sincronizaciones"))->child(0);
    QMenu *menu = openRowMenu(f, row);
    QVERIFY(menu);
    const QMap<QString, bool> states = WindowFixture::states(menu);
    // QMap sorts its keys, so this is alphabetical order and not the order in the menu. Checking
    // the keys first also matters for value(), which gives false for a missing key as well.
    QCOMPARE(states.keys(),
             (QStringList{"Editar…", "Mantener actualizado", "Olvidar", "Sincronizar ahora"}));
    QCOMPARE(states.value(QStringLiteral("Mantener actualizado")), keepable);
    QVERIFY(states.value(QStringLiteral("Sincronizar ahora")));
    QVERIFY(WindowFixture::choose(openRowMenu(f, row), QStringLiteral("syncNowAction")));
    QVERIFY(QTest::qWaitFor([&] { return f.openDialog<QDialog>("syncPreviewDialog"); }));
}

void tst_SyncSidebar::editOpensTheDialogWithThePair()
{
    WindowFixture f;
    SyncPair saved = pair({}, QDir::tempPath(), "/var/www/sitio", SyncDirection::both);
    // Set away from an empty list, as is the flag below, so the comparison shows that these
    // settings reach the dialog too.
    saved.exclusions = {".git/", "*.tmp"};
    saved.deleteExtra = true;
    QVERIFY(connect(f, {saved}));
    QVERIFY(!f.app->syncPairs().pairs().isEmpty());
    QTreeWidgetItem *row = section(f, QStringLiteral("Sincronizaciones"))->child(0);
    QVERIFY(WindowFixture::choose(openRowMenu(f, row), QStringLiteral("syncEditAction")));
    SyncDialog *dialog = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (dialog = f.openDialog<SyncDialog>("syncDialog")); }));
    SyncPair shown = dialog->pair();
    // connect() filled in the profile on its own copy, so this one is still null. Taking it from
    // the dialog leaves the other fields to decide the comparison.
    saved.profileID = shown.profileID;
    QCOMPARE(shown, saved);
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("syncRemoteFolder"))->text(),
             QStringLiteral("/var/www/sitio"));
}

void tst_SyncSidebar::forgetAsksFirst()
{
    WindowFixture f;
    const SyncPair saved = pair({}, "/home/ana/sitio", "/var/www/sitio");
    QVERIFY(connect(f, {saved}));
    QVERIFY(!f.app->syncPairs().pairs().isEmpty());
    // Runs one whole round: menu, question, answer, question gone. It gives false if a step fails
    // or the question doesn't name the pair. The answer is the object name of the button to press.
    const auto forget = [&](const char *answer) {
        QTreeWidgetItem *row = section(f, QStringLiteral("Sincronizaciones"))->child(0);
        if (!WindowFixture::choose(openRowMenu(f, row), QStringLiteral("syncForgetAction")))
            return false;
        QMessageBox *question = nullptr;
        if (!QTest::qWaitFor(
                [&] { return (question = f.openDialog<QMessageBox>("syncForgetQuestion")); }))
            return false;
        if (!question->text().contains(saved.title()))
            return false;
        question->findChild<QPushButton *>(QString::fromLatin1(answer))->click();
        return QTest::qWaitFor([&] { return !f.openDialog<QMessageBox>("syncForgetQuestion"); });
    };
    // Cancelling comes first because it must leave the pair, and so the row, that the second round
    // needs.
    QVERIFY(forget("cancelForgetButton"));
    QVERIFY(f.app->syncPairs().find(saved.id));
    QVERIFY(forget("confirmForgetButton"));
    QVERIFY(!f.app->syncPairs().find(saved.id));
    // It was the only pair, so the section goes with it.
    QVERIFY(!section(f, QStringLiteral("Sincronizaciones")));
}

// Makes the QApplication that widgets need. The .moc is included below because the Q_OBJECT class
// is declared in a .cpp.
QTEST_MAIN(tst_SyncSidebar)
#include "tst_SyncSidebar.moc"
