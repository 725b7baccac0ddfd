/*
 * Hands files and commands to the desktop: the file manager over D-Bus, editors through GIO or as
 * plain processes, and terminals. Nothing here waits on the calling thread for the other program;
 * the file manager's reply comes through a watcher, and launches run on detached threads. An
 * editor goes to GIO only when it is a desktop entry that needs no terminal. Launch failures come
 * back as text through the `failed` callback, and success is not reported.
 */
#include "DesktopWorkspace.h"

#include "EditorApplication.h"
#include "ProcessLauncher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <thread>

// GLib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <gio/gdesktopappinfo.h>
#define signals Q_SIGNALS

void DesktopWorkspace::showInFileBrowser(const QString &path)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    // ShowItems takes a list of URIs and a startup id, left empty here; the arguments must keep
    // this order and these types to match the method.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Asynchronous: a file manager that is slow to start must not hold up the window.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    // The reply arrives after this method has returned, so `folder` is captured by value and the
    // watcher deletes itself. On an error, the containing folder is opened instead, without the
    // file selected.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher *finished) {
                         if (finished->isError())
                             QDesktopServices::openUrl(folder);
                         finished->deleteLater();
                     });
}

// `failed` runs on the thread started here, not on the caller's, so it must not touch widgets
// directly. The thread captures copies and no `this`, so it does not depend on the workspace still
// existing.
void DesktopWorkspace::openWithEditor(const QString &file, const QString &editor,
                                      std::function<void(const QString &error)> failed)
{
    // Starting an application can take a moment (a desktop entry may go through D-Bus
    // activation), and a started editor is watched for a moment: never on the window's thread,
    // nor on a shared pool's.
    std::thread([file, editor, failed = std::move(failed)] {
        const QString name = EditorApplication::displayName(editor);
        // vim, nano and their kind show nothing without a terminal around them.
        const bool terminal = EditorApplication::needsTerminal(editor);
        if (EditorApplication::isDesktopEntry(editor) && !terminal)
            return launchDesktopEntry(file, editor, name, failed);
        // A desktop entry that gets this far needs a terminal; only the program of its Exec line
        // is used, and the other arguments there are dropped.
        const QString program = EditorApplication::isDesktopEntry(editor)
                                    ? EditorApplication::desktopEntryProgram(editor)
                                    : editor;
        // The executable check is only for an editor given as a path: an entry's program may be a
        // bare name such as "vim", which QFileInfo would look for in the current directory.
        if (program.isEmpty() ||
            (!EditorApplication::isDesktopEntry(editor) && !QFileInfo(editor).isExecutable()))
            return failed(
                QStringLiteral("No se puede abrir el editor «%1» (%2).").arg(name, editor));
        QStringList command{program, file};
        if (terminal) {
            command = ProcessLauncher::inTerminal(program, {file});
            if (command.isEmpty())
                return failed(QStringLiteral("El editor «%1» necesita un terminal y no se ha "
                                             "encontrado ninguno (x-terminal-emulator, "
                                             "gnome-terminal, konsole, xterm…).")
                                  .arg(name));
        }
        if (const std::optional<QString> error = ProcessLauncher::start(
                command.constFirst(), command.mid(1), QStringLiteral("el editor «%1»").arg(name)))
            failed(*error);
    }).detach();
}

void DesktopWorkspace::openTerminal(const QStringList &command,
                                    std::function<void(const QString &error)> failed)
{
    // `command` must hold at least the program, since its first element is read unchecked. As with
    // the editor, `failed` runs on this thread.
    std::thread([command, failed = std::move(failed)] {
        const QStringList inTerminal =
            ProcessLauncher::inTerminal(command.constFirst(), command.mid(1));
        if (inTerminal.isEmpty())
            return failed(QStringLiteral("No se ha encontrado ningún terminal "
                                         "(x-terminal-emulator, gnome-terminal, konsole, "
                                         "xterm…)."));
        if (const std::optional<QString> error =
                ProcessLauncher::start(inTerminal.constFirst(), inTerminal.mid(1),
                                       QStringLiteral("el terminal «%1»")
                                           .arg(QFileInfo(inTerminal.constFirst()).fileName())))
            failed(*error);
    }).detach();
}

void DesktopWorkspace::launchDesktopEntry(const QString &file, const QString &editor,
                                          const QString &name,
                                          const std::function<void(const QString &)> &failed)
{
    GDesktopAppInfo *application =
        g_desktop_app_info_new_from_filename(QFile::encodeName(editor).constData());
    if (!application) {
        failed(QStringLiteral("No se puede abrir el editor «%1» (%2).").arg(name, editor));
        return;
    }
    const QByteArray uri = QUrl::fromLocalFile(file).toEncoded();
    GList *uris = g_list_append(nullptr, const_cast<char *>(uri.constData()));
    GError *error = nullptr;
    // The message is copied into a QString before g_clear_error frees it.
    if (!g_app_info_launch_uris(G_APP_INFO(application), uris, nullptr, &error)) {
        // GLib's own text, already in the user's language.
        failed(error ? QString::fromUtf8(error->message)
                     : QStringLiteral("No se puede abrir el editor «%1».").arg(name));
        g_clear_error(&error);
    }
    g_list_free(uris);
    g_object_unref(application);
}
