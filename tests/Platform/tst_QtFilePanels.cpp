#include "Platform/QtFilePanels.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The real dialogs of the file panels, over a window on screen, answered as the user would.
class tst_QtFilePanels : public QObject
{
    Q_OBJECT

private slots:
    void duplicateServerQuestion_data();
    void duplicateServerQuestion();
    void editorTypedAsAPath_data();
    void editorTypedAsAPath();

private:
    template <typename T> static T *openDialog(const QString &name)
    {
        T *found = nullptr;
        (void)QTest::qWaitFor([&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<T *>(widget);
                    dialog && dialog->objectName() == name && dialog->isVisible())
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }
};

void tst_QtFilePanels::duplicateServerQuestion_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("save");
    QTest::newRow("Guardar otro") << "saveAnotherButton" << true;
    QTest::newRow("No guardar") << "keepOneButton" << false;
    // Return alone keeps the list as it is.
    QTest::newRow("Return") << "return" << false;
    QTest::newRow("Escape") << "escape" << false;
}

// Asked without waiting on the caller's stack: the answer comes once the question closes.
void tst_QtFilePanels::duplicateServerQuestion()
{
    QFETCH(QString, ending);
    QFETCH(bool, save);
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QtFilePanels panels;
    panels.setParentWindow(&window);
    std::optional<bool> answer;
    panels.confirmDuplicateServer("Memoria", "ana@memoria:2222",
                                  [&](bool given) { answer = given; });
    QVERIFY(!answer);
    auto *box = openDialog<QMessageBox>("duplicateServerQuestion");
    QVERIFY(box);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->text(), QStringLiteral("Ya tienes guardado «Memoria» (ana@memoria:2222), con el "
                                         "mismo servidor, puerto y usuario."));
    QCOMPARE(box->informativeText(), QStringLiteral("¿Guardar otro igual en la lista?"));
    if (ending == "return")
        QTest::keyClick(box, Qt::Key_Return);
    else if (ending == "escape")
        QTest::keyClick(box, Qt::Key_Escape);
    else
        QTest::mouseClick(box->findChild<QPushButton *>(ending), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }));
    QCOMPARE(*answer, save);
}

void tst_QtFilePanels::editorTypedAsAPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QFile::Permissions>("permissions");
    QTest::addColumn<bool>("taken");
    const QFile::Permissions program = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner;
    QTest::newRow("an executable") << "micro" << program << true;
    QTest::newRow("a desktop entry") << "micro.desktop" << plain << true;
}

// The dialog opens on the desktop entries; a path typed into it names any editor, a program
// too, wherever it lies.
void tst_QtFilePanels::editorTypedAsAPath()
{
    QFETCH(QString, name);
    QFETCH(QFile::Permissions, permissions);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    QVERIFY(file.setPermissions(permissions));
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QtFilePanels panels;
    panels.setParentWindow(&window);

    bool enabled = false;
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = openDialog<QFileDialog>("editorDialog");
        if (!dialog)
            return;
        seen = true;
        auto *field = dialog->findChild<QLineEdit *>("fileNameEdit");
        QPushButton *open =
            dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Open);
        // As a user types: the folder, which the dialog reads meanwhile, then the name.
        QTest::keyClicks(field, dir.path() + "/");
        QTest::qWait(500);
        QTest::keyClicks(field, name);
        QTest::qWait(200);
        // The completion list would take the click.
        if (QWidget *completions = QApplication::activePopupWidget())
            completions->close();
        enabled = open->isEnabled();
        if (enabled)
            QTest::mouseClick(open, Qt::LeftButton);
        if (dialog->isVisible())
            dialog->reject();
    });
    const std::optional<QString> chosen = panels.chooseEditor();
    QVERIFY(seen);
    QCOMPARE(enabled, taken);
    QCOMPARE(chosen, taken ? std::optional(file.fileName()) : std::nullopt);
}

QTEST_MAIN(tst_QtFilePanels)
#include "tst_QtFilePanels.moc"
