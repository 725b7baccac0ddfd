#include "Icons.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <algorithm>

// The resources of a static library are registered by hand.
static void registerResources()
{
    Q_INIT_RESOURCE(quorvel);
}

namespace Icons {

QIcon themed(const char *name, QStyle::StandardPixmap fallback)
{
    // Found once: the style's own icons are read from image files at every call, and the
    // views ask for them at every repaint and progress report. Views live on one thread.
    static QHash<QByteArray, QIcon> found;
    const QByteArray key(name);
    if (const auto known = found.constFind(key); known != found.cend())
        return *known;
    const QString themeName = QString::fromLatin1(name);
    const QIcon icon = QIcon::hasThemeIcon(themeName)
                           ? QIcon::fromTheme(themeName)
                           : QApplication::style()->standardIcon(fallback);
    found.insert(key, icon);
    return icon;
}

QIcon add()
{
    return themed("list-add", QStyle::SP_FileDialogNewFolder);
}
QIcon folder()
{
    return themed("folder", QStyle::SP_DirIcon);
}
QIcon file()
{
    return themed("text-x-generic", QStyle::SP_FileIcon);
}
QIcon drive()
{
    return themed("drive-harddisk", QStyle::SP_DriveHDIcon);
}
QIcon recent()
{
    return themed("document-open-recent", QStyle::SP_FileDialogDetailedView);
}
QIcon back()
{
    return themed("go-previous", QStyle::SP_ArrowBack);
}
QIcon up()
{
    return themed("go-up", QStyle::SP_FileDialogToParent);
}
QIcon refresh()
{
    return themed("view-refresh", QStyle::SP_BrowserReload);
}

QIcon sync()
{
    return themed("folder-sync", QStyle::SP_BrowserReload);
}
QIcon edit()
{
    return themed("document-edit", QStyle::SP_FileDialogContentsView);
}
QIcon send()
{
    return themed("document-send", QStyle::SP_ArrowUp);
}
QIcon newFolder()
{
    return themed("folder-new", QStyle::SP_FileDialogNewFolder);
}
QIcon newFile()
{
    return themed("document-new", QStyle::SP_FileIcon);
}
QIcon save()
{
    return themed("document-save", QStyle::SP_DialogSaveButton);
}
QIcon uploading()
{
    return themed("go-up", QStyle::SP_ArrowUp);
}
QIcon downloading()
{
    return themed("go-down", QStyle::SP_ArrowDown);
}

QIcon linked(const QIcon &base)
{
    // The desktop's file managers mark a link with a small arrow in the icon's lower corner.
    const QIcon arrow = themed("emblem-symbolic-link", QStyle::SP_ArrowForward);
    QIcon marked;
    for (const int side : {16, 22, 24, 32, 48}) {
        QPixmap pixmap = base.pixmap(side, side);
        QPainter painter(&pixmap);
        const int emblem = std::max(8, side / 2);
        painter.drawPixmap(side - emblem, side - emblem, arrow.pixmap(emblem, emblem));
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

QIcon application()
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("quorvel"));
    if (icon.isNull()) {
        registerResources();
        icon = QIcon(QStringLiteral(":/quorvel.svg"));
    }
    return icon;
}

} // namespace Icons
