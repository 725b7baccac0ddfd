#pragma once

#include "ModelFixture.h"
#include "Views/ContentView.h"
#include "Views/MainWindow.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

// The real main window over a model wired to the in-memory doubles, shown offscreen.
struct WindowFixture : ModelFixture
{
    std::unique_ptr<MainWindow> window;

    MainWindow &open()
    {
        start();
        window = std::make_unique<MainWindow>(*model, keychain);
        window->resize(1000, 680);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qFatal("the window was not shown");
        return *window;
    }

    template <typename T> T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

    QWidget *screen() const { return window->content()->screen(); }

    // Chooses the action named `actionName` of the next context menu that opens, once it is up.
    static void chooseInNextMenu(const QString &actionName, bool *found = nullptr)
    {
        QTimer::singleShot(50, [actionName, found] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            QAction *chosen = menu->findChild<QAction *>(actionName);
            if (found)
                *found = chosen != nullptr;
            if (chosen && chosen->isEnabled())
                chosen->trigger();
            menu->close();
        });
    }

    // The enabled state of every action of the next context menu, by name, then closes it.
    static void readNextMenu(QMap<QString, bool> *states)
    {
        QTimer::singleShot(50, [states] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                if (!action->isSeparator())
                    states->insert(action->text(), action->isEnabled());
            menu->close();
        });
    }

    // The window-modal dialog of this type that is open now, if any.
    template <typename T> T *openDialog(const QString &name) const
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<T *>(widget);
                dialog && dialog->objectName() == name && dialog->isVisible())
                return dialog;
        return nullptr;
    }
};
