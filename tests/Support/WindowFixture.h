#pragma once

#include "ModelFixture.h"
#include "Views/ContentView.h"
#include "Views/MainWindow.h"

#include <QApplication>
#include <QContextMenuEvent>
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
        window = std::make_unique<MainWindow>(*app, keychain);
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

    // Right-clicks `target` (a view's viewport) at `at` and gives the menu that came up.
    static QMenu *openMenu(QWidget *target, QPoint at)
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }

    // Chooses the item named `actionName` of an open menu, when enabled, and closes the menu.
    // False when the menu has no such item.
    static bool choose(QMenu *menu, const QString &actionName)
    {
        if (!menu)
            return false;
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions())
            if (action->objectName() == actionName)
                chosen = action;
        menu->close();
        if (chosen && chosen->isEnabled())
            chosen->trigger();
        return chosen != nullptr;
    }

    // The enabled state of every item of an open menu, by its text; then closes the menu.
    static QMap<QString, bool> states(QMenu *menu)
    {
        QMap<QString, bool> states;
        if (!menu)
            return states;
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                states.insert(action->text(), action->isEnabled());
        menu->close();
        return states;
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
