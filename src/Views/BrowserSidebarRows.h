/*
 * Creates the sidebar's titles and rows and defines the item data roles by which a row is later
 * recognized and acted on.
 */
#pragma once

#include "PlainTip.h"

#include <QFont>
#include <QIcon>
#include <QTreeWidget>

// The rows of the browser's sidebar: section titles and the places under them, each an action.
namespace SidebarRows {

// Starts at 1 because missing item data convert to 0, which thus stands for a title without an
// action.
enum Action { root = 1, current, recent, syncPair };
constexpr int actionRole = Qt::UserRole + 1;
constexpr int pathRole = Qt::UserRole + 2;
constexpr int pairRole = Qt::UserRole + 3;
constexpr int recentShown = 8;

inline QTreeWidgetItem *section(QTreeWidget *tree, const QString &title)
{
    auto *item = new QTreeWidgetItem(tree, {title});
    item->setFlags(Qt::ItemIsEnabled);
    QFont font = item->font(0);
    font.setBold(true);
    item->setFont(0, font);
    item->setExpanded(true);
    return item;
}

inline QTreeWidgetItem *row(QTreeWidgetItem *parent, const QString &text, const QIcon &icon,
                            Action action, const QString &path = {})
{
    auto *item = new QTreeWidgetItem(parent, {text});
    item->setIcon(0, icon);
    // Enabled only: rows cannot be selected, edited or dragged, nor are they drop targets for the
    // tree's own handling; BrowserSidebar::takeDrop does that part.
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(0, actionRole, action);
    item->setData(0, pathRole, path);
    item->setToolTip(0, plainTip(text));
    item->setData(0, Qt::AccessibleTextRole, text);
    return item;
}

} // namespace SidebarRows
