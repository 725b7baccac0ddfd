/*
 * Walks one label through the states a user can bring about: the prompt, a cancelled chooser, a
 * chosen editor and one set behind the pane's back. The store is real, but it works on a temporary
 * INI file and on scripted panels, workspace and clock. Each step starts from what the last one
 * left, so the order of the steps matters.
 */
#include "Stores/RemoteEditStore.h"
#include "Support/ManualClock.h"
#include "Support/RecordingWorkspace.h"
#include "Support/ScriptedPanels.h"
#include "Views/EditorSettingsView.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// The editor settings pane driven as a user would, with the chooser answered by the test.
class tst_EditorSettingsView : public QObject
{
    Q_OBJECT

private slots:
    void showsAndChoosesTheEditor();
};

void tst_EditorSettingsView::showsAndChoosesTheEditor()
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("Quorvel.conf"), QSettings::IniFormat);
    ScriptedPanels panels;
    RecordingWorkspace workspace;
    ManualClock clock;
    // Declared after the four objects it is given and before the view, so destruction takes the
    // view first, then the store, then the rest.
    RemoteEditStore store({settings, panels, workspace, clock});
    EditorSettingsView view(store);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    auto *name = view.findChild<QLabel *>("editorNameLabel");
    auto *choose = view.findChild<QPushButton *>("chooseEditorButton");
    QVERIFY(name && choose);
    QCOMPARE(name->text(), QStringLiteral("Selecciona tu editor preferido"));
    QCOMPARE(QAccessible::queryAccessibleInterface(choose)->text(QAccessible::Name),
             QStringLiteral("Seleccionar editor…"));
    QCOMPARE(QAccessible::queryAccessibleInterface(name)->text(QAccessible::Name), name->text());

    // Cancelled: nothing changes.
    QTest::mouseClick(choose, Qt::LeftButton);
    // No answer is queued yet, so the dialog opens once and yields nothing.
    QCOMPARE(panels.editorDialogs, 1);
    QCOMPARE(name->text(), QStringLiteral("Selecciona tu editor preferido"));
    QVERIFY(!store.editorURL());

    panels.editorAnswers.enqueue(QStringLiteral("/usr/local/bin/kate.AppImage"));
    choose->setFocus();
    QTest::keyClick(choose, Qt::Key_Space);
    // Folder and suffix are dropped: /usr/local/bin/kate.AppImage shows as kate.
    QCOMPARE(name->text(), QStringLiteral("kate"));

    // Chosen elsewhere (the edit command's chooser): shown when the pane comes back.
    store.setEditorURL(QUrl::fromLocalFile(QStringLiteral("/usr/bin/gedit")));
    // The visible pane keeps the old name; showing it again is what reads the store.
    QCOMPARE(name->text(), QStringLiteral("kate"));
    view.hide();
    view.show();
    QCOMPARE(name->text(), QStringLiteral("gedit"));
}

QTEST_MAIN(tst_EditorSettingsView)
#include "tst_EditorSettingsView.moc"
