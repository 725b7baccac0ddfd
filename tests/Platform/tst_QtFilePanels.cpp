/*
 * Opens the questions and the file dialog of QtFilePanels over a real window, answers them as a
 * user would, and checks both the texts shown and the result. The question about a duplicate
 * server reports through a callback, so its test acts after the call. The other calls return only
 * once their dialog has closed, so those tests queue a zero timer first, and its lambda finds the
 * dialog, works it and closes it from within the call. What the checks need later is copied into
 * local variables meanwhile.
 */
#include "Platform/QtFilePanels.h"

#include <QApplication>
#include <QCheckBox>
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
    void namesakeQuestion_data();
    void namesakeQuestion();
    void moveBetweenServersQuestion_data();
    void moveBetweenServersQuestion();

private:
    // Waits for a visible top-level window of type T with this object name and returns it, or
    // nullptr when qWaitFor() gives up after its default five seconds. The wait turns the event
    // loop, so it also works from a timer that fires inside a dialog's own loop.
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
    // Either the object name of the button to click, or one of the words return and escape, which
    // the test turns into keys. A button renamed in the dialog must be renamed here too.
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
    // The two rows differ in the execute permission: a desktop entry is read and not run, so it
    // must be accepted without it.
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
    // chooseEditor() comes back only when its dialog closes, so the user's part is queued
    // beforehand and fires once the dialog's event loop turns.
    QTimer::singleShot(0, [&] {
        auto *dialog = openDialog<QFileDialog>("editorDialog");
        if (!dialog)
            return;
        seen = true;
        // fileNameEdit and buttonBox are names that Qt gives inside its own file dialog; a native
        // dialog of the desktop would not have these children.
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
        // Noted apart from the click: by enabling Open the dialog says whether the typed path may
        // be chosen, and that is checked before the path it returns.
        enabled = open->isEnabled();
        if (enabled)
            QTest::mouseClick(open, Qt::LeftButton);
        // If Open did not close the dialog, it has to be closed here, or chooseEditor() would go
        // on waiting.
        if (dialog->isVisible())
            dialog->reject();
    });
    const std::optional<QString> chosen = panels.chooseEditor();
    QVERIFY(seen);
    QCOMPARE(enabled, taken);
    QCOMPARE(chosen, taken ? std::optional(file.fileName()) : std::nullopt);
}

// Lets the enum be the type of a test column and be fetched with QFETCH. It has to stand outside
// the class and before the first use.
Q_DECLARE_METATYPE(NamesakeAnswer::Choice)

void tst_QtFilePanels::namesakeQuestion_data()
{
    QTest::addColumn<bool>("sourceIsFolder");
    QTest::addColumn<bool>("targetIsFolder");
    QTest::addColumn<bool>("copy");
    // How many more repeated names wait after this one: 0 gives no check box, 1 the wording for a
    // single one, 2 a text with the number. QTest compares the type of a value with that of its
    // column, so the rows must write qsizetype(0) and not 0.
    QTest::addColumn<qsizetype>("more");
    QTest::addColumn<QString>("ending"); // a button's objectName, "return" or "escape"
    QTest::addColumn<bool>("toAll");     // "Aplicar a todos" ticked first
    QTest::addColumn<NamesakeAnswer::Choice>("choice");
    QTest::addColumn<bool>("applyToAll");
    QTest::addColumn<QString>("says"); // part of the explanation
    using C = NamesakeAnswer::Choice;
    QTest::newRow("a file copied over a file: Reemplazar")
        << false << false << true << qsizetype(0) << "replaceNamesakeButton" << false << C::replace
        << false << "una vez que este ha llegado entero";
    QTest::newRow("a folder moved onto a folder: Reemplazar merges")
        << true << true << false << qsizetype(0) << "replaceNamesakeButton" << false << C::replace
        << false << "todo lo demás que hay allí se conserva";
    QTest::newRow("Omitir for all the others")
        << false << false << false << qsizetype(2) << "skipNamesakeButton" << true << C::skip
        << true << "Hay 2 nombres repetidos más";
    QTest::newRow("Reemplazar for the one other")
        << true << true << true << qsizetype(1) << "replaceNamesakeButton" << true << C::replace
        << true << "Hay otro nombre repetido";
    // Nothing at all happens: there is nothing to apply to the others.
    QTest::newRow("Cancelar, however ticked")
        << false << false << true << qsizetype(3) << "cancelNamesakeButton" << true << C::cancel
        << false << "Reemplazar lo sustituye";
    QTest::newRow("Escape cancels") << false << false << false << qsizetype(0) << "escape" << false
                                    << C::cancel << false << "Reemplazar lo sustituye";
    // Return presses the default button, which skips this item, while Escape in the row above
    // gives cancel: the two keys are not interchangeable here.
    QTest::newRow("Return leaves it out") << false << false << false << qsizetype(0) << "return"
                                          << false << C::skip << false << "por el que mueves";
    // A file never takes a folder's place: no Reemplazar to press.
    QTest::newRow("a file onto a folder")
        << false << true << false << qsizetype(0) << "skipNamesakeButton" << false << C::skip
        << false << "no puede reemplazar a una carpeta";
}

// Asked while the model waits for the answer, as the model's questions are.
void tst_QtFilePanels::namesakeQuestion()
{
    QFETCH(bool, sourceIsFolder);
    QFETCH(bool, targetIsFolder);
    QFETCH(bool, copy);
    QFETCH(qsizetype, more);
    QFETCH(QString, ending);
    QFETCH(bool, toAll);
    QFETCH(NamesakeAnswer::Choice, choice);
    QFETCH(bool, applyToAll);
    QFETCH(QString, says);
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QtFilePanels panels;
    panels.setParentWindow(&window);
    // Filled in while the box is open, since the checks run after askNamesake() has returned and
    // the box is closed.
    QString text;
    QString detail;
    QStringList buttons;
    bool checkBox = false;
    QTimer::singleShot(0, [&] {
        auto *box = openDialog<QMessageBox>("namesakeQuestion");
        if (!box)
            return;
        text = box->text();
        detail = box->informativeText();
        for (QAbstractButton *button : box->buttons())
            buttons << button->objectName();
        checkBox = box->checkBox() && box->checkBox()->objectName() == "applyToAllCheckBox" &&
                   box->checkBox()->text() == "Aplicar a todos";
        // The tick has to come before the press that closes the box. With no other names waiting
        // there is no check box, hence the test for null.
        if (toAll && box->checkBox())
            box->checkBox()->setChecked(true);
        if (ending == "return")
            QTest::keyClick(box, Qt::Key_Return);
        else if (ending == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else if (auto *button = box->findChild<QPushButton *>(ending))
            QTest::mouseClick(button, Qt::LeftButton);
        // Closes a box that the chosen ending left open, for instance because no button has that
        // name, so that askNamesake() returns and the checks below can fail.
        if (box->isVisible())
            box->reject();
    });
    // The values go in by position, and three bools stand side by side: source is a folder, target
    // is a folder, copy. Swapping two of them would still compile.
    const NamesakeAnswer answer =
        panels.askNamesake({"fotos", "/srv/destino", sourceIsFolder, targetIsFolder, copy, more});
    QCOMPARE(int(answer.choice), int(choice));
    QCOMPARE(answer.applyToAll, applyToAll);
    // Only the target's kind picks the wording: a file moved onto a folder is told of «una
    // carpeta».
    QCOMPARE(text, targetIsFolder ? "Ya hay una carpeta llamada «fotos» en /srv/destino."
                                  : "Ya hay un archivo llamado «fotos» en /srv/destino.");
    QVERIFY2(detail.contains(says), qPrintable(detail));
    // Reemplazar is offered only between equals, a file over a file or a folder onto a folder. For
    // a file onto a folder the comparison is false == true, so the button must be missing while
    // the other two stay.
    QCOMPARE(buttons.contains("replaceNamesakeButton"), sourceIsFolder == targetIsFolder);
    QVERIFY(buttons.contains("skipNamesakeButton") && buttons.contains("cancelNamesakeButton"));
    QCOMPARE(checkBox, more > 0);
}

void tst_QtFilePanels::moveBetweenServersQuestion_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("move");
    QTest::newRow("Mover") << "moveBetweenServersButton" << true;
    QTest::newRow("Cancelar") << "cancelMoveBetweenServersButton" << false;
    // Return alone deletes nothing anywhere.
    QTest::newRow("Return") << "return" << false;
    QTest::newRow("Escape") << "escape" << false;
}

void tst_QtFilePanels::moveBetweenServersQuestion()
{
    QFETCH(QString, ending);
    QFETCH(bool, move);
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QtFilePanels panels;
    panels.setParentWindow(&window);
    QString text;
    QString detail;
    QTimer::singleShot(0, [&] {
        auto *box = openDialog<QMessageBox>("moveBetweenServersQuestion");
        if (!box)
            return;
        text = box->text();
        detail = box->informativeText();
        if (ending == "return")
            QTest::keyClick(box, Qt::Key_Return);
        else if (ending == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::mouseClick(box->findChild<QPushButton *>(ending), Qt::LeftButton);
        if (box->isVisible())
            box->reject();
    });
    // The call inside QCOMPARE blocks until the timer's lambda has answered the box. That lambda
    // also fills text and detail, so their checks have to come after this line.
    QCOMPARE(panels.confirmMoveBetweenServers(3, "ana@web:22", "eva@copias:2222"), move);
    // Built from the three arguments: the count, then the source, then the target. If the servers
    // were swapped, the question would announce the move in the wrong direction and fail here.
    QCOMPARE(text, "¿Mover 3 elementos de ana@web:22 a eva@copias:2222?");
    // What the user agrees to: a copy there first, the deletion here only after all of it.
    QVERIFY2(detail.contains("Se copian a eva@copias:2222") &&
                 detail.contains("se eliminan de ana@web:22 solo cuando todos han llegado enteros"),
             qPrintable(detail));
}

// The tests show widgets, so this main() has to create a QApplication and needs a platform that
// can put windows on screen.
QTEST_MAIN(tst_QtFilePanels)
#include "tst_QtFilePanels.moc"
