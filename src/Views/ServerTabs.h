#pragma once

#include <QTabWidget>
#include <QTimer>

class AppModel;
class ContentView;
class KeychainStore;
class TabModel;

// The window's tabs, one per `TabModel` of the application, each showing its content view.
// A tab reads as its server's name ("Nueva pestaña" while it has none), with its state
// (connecting, connection lost) beside it and user@host:port and the folder in its tooltip.
// With a single tab the bar is hidden. Closing a tab (its button, a middle click) is only
// asked for: the window decides. Rows of a file table dragged onto a tab go into the folder that
// tab shows; held over another tab a moment, the drag shows that tab, whose table takes them too.
class ServerTabs final : public QTabWidget
{
    Q_OBJECT

public:
    ServerTabs(AppModel &model, KeychainStore &keychain, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ServerTabs)

    TabModel &current() const;
    ContentView *currentContent() const;
    TabModel *tabModel(int index) const;
    void show(TabModel *tab);

signals:
    // The shown tab changed: the window's commands now act on `tab`.
    void currentTabChanged(TabModel *tab);
    void closeRequested(TabModel *tab);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void add(TabModel *tab);
    void remove(TabModel *tab);
    void describe(TabModel *tab);
    int indexOf(const TabModel *tab) const;
    bool takeDrop(QEvent *event);

    QTimer m_dragSwitch; // shows the tab a drag rests on
    int m_dragIndex = -1;

    AppModel &m_model;
    KeychainStore &m_keychain;
};
