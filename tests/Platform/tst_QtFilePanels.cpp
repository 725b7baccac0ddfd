#include "Platform/QtFilePanels.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

// The real dialogs of the file panels, over a window on screen, answered as the user would.
class tst_QtFilePanels : public QObject
{
    Q_OBJECT

private slots:
    void duplicateServerQuestion_data();
    void duplicateServerQuestion();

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

QTEST_MAIN(tst_QtFilePanels)
#include "tst_QtFilePanels.moc"
