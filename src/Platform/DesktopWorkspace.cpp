#include "DesktopWorkspace.h"

#include "EditorApplication.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

// GLib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <gio/gdesktopappinfo.h>
#define signals Q_SIGNALS

void DesktopWorkspace::showInFileBrowser(const QString &path)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Asynchronous: a file manager that is slow to start must not hold up the window.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher *finished) {
                         if (finished->isError())
                             QDesktopServices::openUrl(folder);
                         finished->deleteLater();
                     });
}

void DesktopWorkspace::openWithEditor(const QString &file, const QString &editor,
                                      std::function<void(const QString &error)> failed)
{
    // Starting an application can take a moment (a desktop entry may go through D-Bus
    // activation): never on the window's thread.
    (void)QtConcurrent::run([file, editor, failed = std::move(failed)] {
        const QString name = EditorApplication::displayName(editor);
        if (!EditorApplication::isDesktopEntry(editor)) {
            if (!QFileInfo(editor).isExecutable() || !QProcess::startDetached(editor, {file}))
                failed(QStringLiteral("No se puede abrir el editor «%1» (%2).").arg(name, editor));
            return;
        }
        GDesktopAppInfo *application =
            g_desktop_app_info_new_from_filename(QFile::encodeName(editor).constData());
        if (!application) {
            failed(QStringLiteral("No se puede abrir el editor «%1» (%2).").arg(name, editor));
            return;
        }
        const QByteArray uri = QUrl::fromLocalFile(file).toEncoded();
        GList *uris = g_list_append(nullptr, const_cast<char *>(uri.constData()));
        GError *error = nullptr;
        if (!g_app_info_launch_uris(G_APP_INFO(application), uris, nullptr, &error)) {
            // GLib's own text, already in the user's language.
            failed(error ? QString::fromUtf8(error->message)
                         : QStringLiteral("No se puede abrir el editor «%1».").arg(name));
            g_clear_error(&error);
        }
        g_list_free(uris);
        g_object_unref(application);
    });
}
