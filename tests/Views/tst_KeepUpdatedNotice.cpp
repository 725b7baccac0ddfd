/*
 * Saves one sync pair marked as kept updated beside an unmarked twin, has findLeftOn() raise the
 * message box, answers it and checks what became of both pairs. The answer must show in two
 * places, the running state in KeepUpdated and the mark stored with the pair. A second test runs
 * the same call with no pair saved and expects no box. The pairs have to be saved before
 * findLeftOn() is called, since they are what it reports on.
 */
#include "Stores/KeepUpdated.h"
#include "Stores/SyncPairStore.h"
#include "Support/WindowFixture.h"

#include <QAccessible>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// The question at start about the pairs that were kept up to date when Quorvel last ended:
// nothing is watched again without the user's word.
class tst_KeepUpdatedNotice : public QObject
{
    Q_OBJECT

private slots:
    void askedAtStart_data();
    void askedAtStart();
    void nothingToAsk();
};

void tst_KeepUpdatedNotice::askedAtStart_data()
{
    QTest::addColumn<QString>("answer"); // a button's objectName, or "escape"
    QTest::addColumn<bool>("on");
    QTest::newRow("Activar de nuevo") << "keepUpdatedAgainButton" << true;
    QTest::newRow("Dejar apagado") << "keepUpdatedOffButton" << false;
    QTest::newRow("Escape leaves it off") << "escape" << false;
}

void tst_KeepUpdatedNotice::askedAtStart()
{
    QFETCH(QString, answer);
    QFETCH(bool, on);
    QTemporaryDir local;
    WindowFixture f;
    MainWindow &window = f.open();
    ServerProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Web");
    profile.host = QStringLiteral("web.example");
    profile.username = QStringLiteral("ana");
    f.app->setProfiles({profile});
    SyncPair pair;
    pair.id = QUuid::createUuid();
    pair.profileID = profile.id;
    pair.localFolder = local.path();
    pair.remoteFolder = QStringLiteral("/var/www/sitio");
    pair.keepUpdated = true; // as the last run left it
    f.app->syncPairs().save(pair);
    // Same profile and folders, but not marked: leftOn() must count 1 rather than 2, and no answer
    // may switch this pair on.
    SyncPair other = pair;
    other.id = QUuid::createUuid();
    other.keepUpdated = false;
    f.app->syncPairs().save(other);

    KeepUpdated &keepUpdated = f.app->keepUpdated();
    // The stored mark starts nothing by itself: the pair is listed by leftOn() while isOn() is
    // still false.
    QVERIFY(!keepUpdated.isOn(pair.id));
    QCOMPARE(keepUpdated.leftOn().size(), 1);
    keepUpdated.findLeftOn();
    QVERIFY(QTest::qWaitFor([&] { return f.openDialog<QMessageBox>("keepUpdatedNotice"); }));
    auto *notice = f.openDialog<QMessageBox>("keepUpdatedNotice");
    QCOMPARE(notice->text(), QStringLiteral("Mantener actualizado estaba activado"));
    QVERIFY2(notice->informativeText().endsWith(QStringLiteral("· %1 (Web)").arg(pair.title())),
             qPrintable(notice->informativeText()));
    for (const char *name : {"keepUpdatedAgainButton", "keepUpdatedOffButton"}) {
        auto *button = notice->findChild<QPushButton *>(QString::fromLatin1(name));
        QVERIFY(button);
        QVERIFY(!QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name).isEmpty());
    }
    if (answer == "escape") {
        window.activateWindow();
        QTest::keyClick(notice, Qt::Key_Escape);
    } else {
        QTest::mouseClick(notice->findChild<QPushButton *>(answer), Qt::LeftButton);
    }
    // The state is read only once the box has gone. leftOn() must then be empty whichever answer
    // was given.
    QVERIFY(QTest::qWaitFor([&] { return !f.openDialog<QMessageBox>("keepUpdatedNotice"); }));
    QCOMPARE(keepUpdated.isOn(pair.id), on);
    QCOMPARE(f.app->syncPairs().find(pair.id)->keepUpdated, on);
    QVERIFY(keepUpdated.leftOn().isEmpty());
    QVERIFY(!keepUpdated.isOn(other.id));
}

void tst_KeepUpdatedNotice::nothingToAsk()
{
    WindowFixture f;
    f.open();
    f.app->keepUpdated().findLeftOn();
    // Absence can't be waited for, so the event loop runs for 100 ms to let a late box appear.
    QTest::qWait(100);
    QVERIFY(!f.openDialog<QMessageBox>("keepUpdatedNotice"));
}

QTEST_MAIN(tst_KeepUpdatedNotice)
#include "tst_KeepUpdatedNotice.moc"
