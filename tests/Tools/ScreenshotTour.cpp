// Drives the real window through every screen and dialog against a running server and saves a
// PNG of each into a folder, for a person to look at. scripts/screenshots starts everything.
//
//   quorvel-screenshots OUTPUT-FOLDER      (server from QUORVEL_TEST_SSH_*; samples in
//                                            QUORVEL_SAMPLES)
#include "Platform/Clock.h"
#include "Platform/DesktopWorkspace.h"
#include "Platform/FilePanels.h"
#include "Platform/LibsecretBackend.h"
#include "Platform/QtCredentialPrompts.h"
#include "Platform/QtFilePanels.h"
#include "Remote/SFTPService.h"
#include "Services/Libssh/LibsshClient.h"
#include "Stores/AppModel.h"
#include "Stores/KeychainStore.h"
#include "Stores/ProfileStore.h"
#include "Stores/RemoteClipboard.h"
#include "Stores/RemoteEditStore.h"
#include "Stores/SyncPairStore.h"
#include "Stores/TabModel.h"
#include "Support/RealModel.h"
#include "Transfers/TransferQueue.h"
#include "Transfers/TransferRecords.h"
#include "Views/ConnectionsView.h"
#include "Views/ContentView.h"
#include "Views/FileTable.h"
#include "Views/FileTableModel.h"
#include "Views/Icons.h"
#include "Views/MainWindow.h"
#include "Views/RemoteBrowserView.h"
#include "Views/RemoteDragData.h"
#include "Views/ServerTabs.h"
#include "Views/SyncPreviewDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <cstdio>

namespace {

// Answers the dialogs the tour opens, as the user would.
class TourPanels final : public FilePanels
{
public:
    // Set by the tour just before chooseAndUpload(), which gets this list in place of a file
    // dialog.
    QList<QUrl> uploads;
    std::optional<QList<QUrl>> chooseFilesToUpload() override { return uploads; }
    // Empty until the tour names the target of the one download it queues.
    std::optional<QString> downloadTo;
    std::optional<QString> chooseDownloadLocation(const QString &) override { return downloadTo; }
    // The tour hands its folder to upload() and types the synchronizing folder into the dialog
    // itself, so no folder has to be chosen here.
    std::optional<QString> chooseFolderToUpload() override { return std::nullopt; }
    std::optional<QString> chooseDownloadFolder() override { return std::nullopt; }
    std::optional<QString> chooseSyncFolder(const QString &) override { return std::nullopt; }
    // The real questions are shot later through a QtFilePanels of their own. These answers only
    // have to come at once, without a dialog that would hold up the tour.
    bool confirmReplace(qsizetype, Direction) override { return false; }
    bool confirmCancelInPlace(const QString &) override { return false; }
    bool confirmLeaveTransfers(const QStringList &, bool) override { return false; }
    void confirmDuplicateServer(const QString &, const QString &,
                                std::function<void(bool)> answered) override
    {
        // Answers before returning, while the real dialog answers once the user has chosen.
        answered(false);
    }
    NamesakeAnswer askNamesake(const NamesakeQuestion &) override { return {}; }
    bool confirmMoveBetweenServers(qsizetype, const QString &, const QString &) override
    {
        return false;
    }
    // /bin/true ends at once, so no editor window covers the later pictures; the tour changes the
    // local copy itself.
    std::optional<QString> chooseEditor() override { return QStringLiteral("/bin/true"); }
};

// Set once from the command line, before the first shoot(), which builds its paths from it:
// "01-conexiones-vacio" becomes OUTPUT-FOLDER/01-conexiones-vacio.png.
QString output;

void shoot(const QString &name)
{
    // Runs the event loop, so that pending layout and painting are done before the capture. Work
    // under way, such as a transfer, moves on during this time too.
    QTest::qWait(400);
    // Window 0 is the whole screen: menus and dialogs are windows of their own, and a grab of the
    // main window would leave them out.
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = output + u'/' + name + QStringLiteral(".png");
    picture.save(path);
    std::printf("%s\n", qPrintable(path));
}

template <typename T> T *find(QWidget *root, const char *name)
{
    // Searches the children at every depth by type and object name, and gives null when none
    // matches. The names are the ones the views set, so renaming a widget there means changing the
    // tour too.
    return root->findChild<T *>(QString::fromLatin1(name));
}

void type(QWidget *root, const char *field, const QString &text)
{
    auto *edit = find<QLineEdit>(root, field);
    // With the old text selected the new one replaces it, which lets hostField and portField be
    // filled more than once. Typed keys, unlike setText(), pass the field's validator and emit
    // textEdited, as a user's would.
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

} // namespace

// The scenes share one window, one model and one server, so each depends on what the ones before
// left behind. Dialogs are closed with Escape, which leaves léeme.txt and the folders in place for
// the scenes that follow; moving a scene means checking the selection, the folder shown and the
// open tab it starts from.
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    // Checked after QApplication is built, because that takes Qt's own options, such as -platform,
    // out of argv; what remains at index 1 is the folder.
    if (argc < 2)
        return 2;
    output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(output);
    // installTranslator() keeps a pointer and not a copy, so the translator has to live as long as
    // main. It puts the texts of Qt itself, such as those of standard buttons, into Spanish.
    QTranslator qt;
    if (qt.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        application.installTranslator(&qt);
    // An icon that the current theme lacks is looked for in Adwaita, since a bare virtual screen
    // may have no desktop theme set.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    application.setWindowIcon(Icons::application());

    const QString host = qEnvironmentVariable("QUORVEL_TEST_SSH_HOST");
    const int port = qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_PORT");
    const QString user = qEnvironmentVariable("QUORVEL_TEST_SSH_USER");
    const QString password = qEnvironmentVariable("QUORVEL_TEST_SSH_PASSWORD");
    // Used as a remote path in the model and, for the edit conflict, as a path on the local disk,
    // so the server has to run on this machine.
    const QString samples = qEnvironmentVariable("QUORVEL_SAMPLES");

    // Declared before the model that is given them: locals are destroyed in reverse order, so both
    // are still there while the model goes away.
    TourPanels panels;
    DesktopWorkspace workspace;
    RealModel real(panels, workspace);
    KeychainStore &keychain = real.keychain;
    TabModel &model = real.model;
    MainWindow window(real.app, keychain);
    // A fixed size and corner keep the pictures of two runs comparable.
    window.resize(1040, 660);
    window.move(0, 0);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    shoot(QStringLiteral("01-conexiones-vacio"));

    // Nothing connects to this server; it gives the list a second entry. The question about a
    // repeated server, much later, shows the same name and address.
    ServerProfile other;
    other.name = QStringLiteral("Producción");
    other.host = QStringLiteral("sftp.ejemplo.com");
    other.username = QStringLiteral("despliegue");
    other.port = 2222;
    model.save(other, QStringLiteral("no-se-usa"));
    QTest::mouseClick(find<QToolButton>(&window, "newServerButton"), Qt::LeftButton);
    type(&window, "nameField", QStringLiteral("Servidor de prueba"));
    type(&window, "hostField", host);
    // 99999 lies above 65535, the highest TCP port. The real port is typed over it before the form
    // is saved.
    type(&window, "portField", QStringLiteral("99999"));
    shoot(QStringLiteral("02a-puerto-no-valido"));
    // A host that ~/.ssh/config sends through a bastion: the form says so under it.
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.ssh"));
    // The file is truncated here and removed after the picture, so the home folder has to be one
    // made for the tour, with no config worth keeping.
    QFile config(QDir::homePath() + QStringLiteral("/.ssh/config"));
    if (config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        config.write("Host interno\n  HostName 10.0.0.7\n  ProxyJump ana@bastion.ejemplo.com\n");
    // Closed here and not at the end of main, so that the text is on disk when the host name is
    // typed.
    config.close();
    type(&window, "hostField", QStringLiteral("interno"));
    shoot(QStringLiteral("02g-segun-ssh-config"));
    QFile::remove(config.fileName());
    type(&window, "hostField", host);
    type(&window, "portField", QString::number(port));
    type(&window, "usernameField", user);
    type(&window, "passwordField", password);
    type(&window, "initialPathField", samples);
    QTest::mouseClick(find<QPushButton>(&window, "saveButton"), Qt::LeftButton);
    shoot(QStringLiteral("02-conexiones-dos-servidores"));

    // The same form for a key login, and the question for an encrypted key's passphrase.
    auto *authentication = find<QComboBox>(&window, "authenticationField");
    // setCurrentIndex() does not emit activated, which Qt keeps for a choice made by the user. It
    // is emitted by hand, so that whatever listens to it runs as after a click.
    authentication->setCurrentIndex(1);
    emit authentication->activated(1);
    shoot(QStringLiteral("02b-conexiones-clave"));
    // The real dialogs, used apart from the model. ask() returns while its dialog is still open,
    // which is what lets the tour shoot it; the empty callbacks drop the answers.
    QtCredentialPrompts prompts;
    prompts.setParentWindow(&window);
    prompts.ask(
        CredentialRequest::forPassphrase(QDir::homePath() + QStringLiteral("/.ssh/id_ed25519"), 1),
        [](std::optional<CredentialAnswer>) {}, nullptr);
    shoot(QStringLiteral("02c-frase-de-paso"));
    // The key goes to whichever modal dialog is active, so each question is closed before the next
    // one is asked.
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
    // A server's second factor, as PAM with a one-time code asks for it.
    CredentialRequest code = CredentialRequest::forPassword(QStringLiteral("ana@cluster"), 0);
    // forPassword() fills in the rest of the request; these fields turn it into a round of
    // questions from the server. The texts are in English because a server words them, not the
    // program.
    code.kind = CredentialRequest::Kind::prompts;
    code.instruction = QStringLiteral("Use the code shown by your authenticator app.");
    code.prompts = {{QStringLiteral("One-time password (OATH) for `ana': "), false}};
    prompts.ask(
        code, [](std::optional<CredentialAnswer>) {}, nullptr);
    shoot(QStringLiteral("02d-codigo-del-servidor"));
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
    // A server that no known_hosts file knows.
    CredentialRequest unknown;
    // Filled in by hand, with no connection behind it: the dialog shows these values and the empty
    // callback ignores the answer.
    unknown.kind = CredentialRequest::Kind::hostKey;
    unknown.host = QStringLiteral("sftp.ejemplo.org");
    unknown.port = 2222;
    unknown.keyType = QStringLiteral("ED25519");
    unknown.fingerprint = QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s");
    prompts.ask(
        unknown, [](std::optional<CredentialAnswer>) {}, nullptr);
    shoot(QStringLiteral("02e-servidor-desconocido"));
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
    // Back to the password entry, undoing the choice made for the key pictures, so that the login
    // below uses the password typed into the form.
    authentication->setCurrentIndex(0);
    emit authentication->activated(0);

    // No server is chosen again before this click, so it connects the one last filled in and
    // saved.
    QTest::mouseClick(find<QPushButton>(&window, "connectButton"), Qt::LeftButton);
    (void)QTest::qWaitFor([&] { return model.connectionState().isConnected(); }, 30000);
    (void)QTest::qWaitFor([&] { return !model.items().isEmpty(); }, 10000);
    // The path has to be among the items just waited for. Results of the waits are dropped
    // throughout: after a timeout the scene is shot as it stands and the tour goes on.
    model.setSelection(samples + QStringLiteral("/léeme.txt"));
    shoot(QStringLiteral("03-navegador"));
    // Back and forth between the same folders: "Recientes" lists each once.
    for (const QString &folder :
         {QStringLiteral("/documentos"), QString(), QStringLiteral("/documentos"),
          QStringLiteral("/fotos"), QString()}) {
        // An empty `folder` means the samples folder itself: with /m as samples, the visits are
        // /m/documentos, /m, /m/documentos, /m/fotos and /m. The wait for currentPath() completes
        // each visit before the next begins.
        model.load(samples + folder, true);
        (void)QTest::qWaitFor([&] { return model.currentPath() == samples + folder; }, 10000);
    }
    QTest::qWait(300);
    model.setSelection(samples + QStringLiteral("/léeme.txt"));
    shoot(QStringLiteral("03d-recientes"));

    auto *table = find<QTableView>(&window, "fileTable");
    // The menu is asked for by keyboard, so the table gets the focus that it would have then.
    table->setFocus();
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(120, 40),
                                table->viewport()->mapToGlobal(QPoint(120, 40)));
    // Item views take context menu events on their viewport. sendEvent() returns only when the
    // handler has, so the tour depends on a menu that opens without blocking.
    QApplication::sendEvent(table->viewport(), &menuEvent);
    shoot(QStringLiteral("03a-menu-con-teclas"));
    // An open popup takes the mouse and the keys, so it has to go before the next scene sends its
    // own.
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    // What Ctrl+L does; the virtual screen has no window manager to make the window active.
    qobject_cast<RemoteBrowserView *>(window.content()->screen())->editPath();
    shoot(QStringLiteral("03b-ir-a-la-carpeta"));
    // Escape leaves the field without going anywhere; the selections that follow name paths inside
    // the samples folder, which has to stay on screen.
    QTest::keyClick(find<QLineEdit>(&window, "pathField"), Qt::Key_Escape);
    // Several rows: "Descargar" takes them all, "Editar" only the current one.
    model.setSelectedPaths({samples + QStringLiteral("/documentos"),
                            samples + QStringLiteral("/fotos"),
                            samples + QStringLiteral("/léeme.txt")});
    // Comes after setSelectedPaths(), which marks the three rows; this says which of them is the
    // current one.
    model.setSelection(samples + QStringLiteral("/léeme.txt"));
    shoot(QStringLiteral("03c-varias-filas"));

    // léeme.txt dragged over the folder "documentos": that row is highlighted, not the table.
    {
        auto *files = qobject_cast<FileTable *>(table);
        // The place of a folder depends on the sorting and on what the samples hold, so its row is
        // looked up by path.
        const int folderRow = files->rows()->rowOf(samples + QStringLiteral("/documentos"));
        QList<RemoteItem> dragged;
        // The entry is taken from the listing, so that the drag carries the same item as a real
        // one would.
        for (const RemoteItem &entry : model.items())
            if (entry.name == QStringLiteral("léeme.txt"))
                dragged << entry;
        // As a drag does it: the row dragged is the one selected.
        model.setSelectedPaths({samples + QStringLiteral("/léeme.txt")});
        model.setSelection(samples + QStringLiteral("/léeme.txt"));
        // The drag events keep a plain pointer to this object, so it has to outlive the leave
        // event.
        RemoteDragData data(model, dragged);
        const QPoint over = table->visualRect(table->model()->index(folderRow, 0)).center();
        // The events are sent by hand because a real drag runs a loop of its own until the button
        // is released, which would hold up the tour. The enter event goes first, as Qt delivers it
        // before the moves.
        QDragEnterEvent enter(over, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(table->viewport(), &enter);
        QDragMoveEvent move(over, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(table->viewport(), &move);
        shoot(QStringLiteral("03e-arrastrar-sobre-carpeta"));
        // Ends the drag without a drop: the highlight has had its picture, and léeme.txt stays
        // where it is.
        QDragLeaveEvent leave;
        QApplication::sendEvent(table->viewport(), &leave);

        // Cut, then the row menu over that folder: "Pegar" and "Pegar en la carpeta".
        model.setSelectedPaths({samples + QStringLiteral("/léeme.txt")});
        model.setSelection(samples + QStringLiteral("/léeme.txt"));
        // Cuts what is selected, so the selection is set first. The menu opens afterwards, on the
        // folder's row, when there is already something to paste.
        model.cutSelected();
        const QPoint at = table->visualRect(table->model()->index(folderRow, 0)).center();
        QContextMenuEvent rowMenu(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(table->viewport(), &rowMenu);
        shoot(QStringLiteral("03f-menu-cortado"));
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        // Undoes the cut, so that no later scene finds a move waiting to be pasted.
        real.app.clipboard().clear();

        // "Mover a…" for léeme.txt.
        qobject_cast<RemoteBrowserView *>(window.content()->screen())->askMoveTo();
        (void)QTest::qWaitFor(
            [] {
                // The folders arrive some time after the dialog opens. Until then there may be no
                // dialog or an empty list, and both keep the wait going.
                QWidget *dialog = QApplication::activeModalWidget();
                auto *list = dialog ? find<QListWidget>(dialog, "moveToFolderList") : nullptr;
                return list && list->count() > 0;
            },
            5000);
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            find<QListWidget>(dialog, "moveToFolderList")->setCurrentRow(0);
            // 0 when the variable is not set, so an ordinary run does not stop here.
            QTest::qWait(qEnvironmentVariableIntValue("QUORVEL_TOUR_HOLD_MS"));
            shoot(QStringLiteral("03g-mover-a"));
            // Leaves the dialog without moving the file, which later scenes still look for in the
            // samples folder.
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        QTest::qWait(200);
    }

    // A transfer under way: a large upload, caught half-way.
    QTemporaryDir local;
    // A long name: the status bar shortens it in the middle.
    QFile big(local.filePath(QStringLiteral(
        "copia-de-seguridad-completa-del-servidor-de-producción-2026-12-17-con-todas-las-bases-"
        "de-datos-y-los-archivos-de-configuración.tar")));
    big.open(QIODevice::WriteOnly);
    // Sets the length to 600 MiB without writing the contents, which is quick. The size is there
    // to keep the upload running while its picture is taken.
    big.resize(qint64(600) * 1024 * 1024);
    big.close();
    panels.uploads = {QUrl::fromLocalFile(big.fileName())};
    model.chooseAndUpload();
    (void)QTest::qWaitFor([&] { return model.activity() && model.activity()->completedBytes > 0; },
                          10000);
    // The wait ended at the first bytes reported; the pause inside shoot() lets the bar move on
    // before the capture.
    shoot(QStringLiteral("04-transferencia"));
    // "Cancelar" stops it; the status says so.
    QTest::mouseClick(find<QPushButton>(&window, "cancelTransferButton"), Qt::LeftButton);
    (void)QTest::qWaitFor([&] { return !model.activity(); }, 120000);
    QTest::qWait(500);
    shoot(QStringLiteral("04b-transferencia-cancelada"));

    // A folder goes up as one job: files counted, one line.
    QDir(local.path()).mkpath(QStringLiteral("fotos de la boda/2026"));
    // Forty files of 8 MiB, 320 MiB in all, named IMG_0001.jpg to IMG_0040.jpg, so that the job
    // still has work left when three are done. Each file is closed at the end of its turn, before
    // the upload starts.
    for (int i = 1; i <= 40; ++i) {
        QFile photo(local.filePath(
            QStringLiteral("fotos de la boda/2026/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'))));
        photo.open(QIODevice::WriteOnly);
        photo.resize(qint64(8) * 1024 * 1024);
    }
    // The wait below reads filesDone, which may be unset while no files are counted; that stands
    // for 0 and keeps it waiting until three are done.
    model.upload({QUrl::fromLocalFile(local.filePath(QStringLiteral("fotos de la boda")))});
    (void)QTest::qWaitFor(
        [&] { return model.activity() && model.activity()->filesDone.value_or(0) >= 3; }, 60000);
    shoot(QStringLiteral("04c-carpeta-en-curso"));

    // More asked for meanwhile waits in the queue: a download, a file whose local copy is
    // gone by its turn, a small upload.
    panels.downloadTo = local.filePath(QStringLiteral("grande.bin"));
    // Built by hand, because the listing on screen is that of the samples folder and not of
    // "fotos". The size is given as 5 MiB.
    model.download(RemoteItem{QStringLiteral("grande.bin"),
                              samples + QStringLiteral("/fotos/grande.bin"),
                              false,
                              quint64(5 * 1024 * 1024),
                              {}});
    QFile gone(local.filePath(QStringLiteral("borrador.odt")));
    gone.open(QIODevice::WriteOnly);
    gone.write("x");
    gone.close();
    // The file has to exist when it is asked for, so it is removed only once the queue has been
    // shot.
    model.upload({QUrl::fromLocalFile(gone.fileName())});
    QFile note(local.filePath(QStringLiteral("notas de la reunión.txt")));
    note.open(QIODevice::WriteOnly);
    note.write("Orden del día\n");
    note.close();
    model.upload({QUrl::fromLocalFile(note.fileName())});
    shoot(QStringLiteral("04d-cola"));
    // Removed while it still waits behind the folder. The order matters: cancelling the folder
    // lets the queue move on, and the file has to be gone by then.
    gone.remove();
    // Stops the folder that is running, so that the transfers behind it get their turn. The wait
    // then needs both signs, nothing running and nothing waiting.
    QTest::mouseClick(find<QPushButton>(&window, "cancelTransferButton"), Qt::LeftButton);
    (void)QTest::qWaitFor(
        [&] { return !model.transfers().running() && model.transfers().waitingCount() == 0; },
        120000);
    QTest::qWait(500);
    // The upload without a file may have raised an alert, and a modal one would keep the clicks
    // below from the window.
    if (QWidget *alert = QApplication::activeModalWidget())
        alert->close();
    auto *transfers = find<QTableView>(&window, "transferTable");
    transfers->setFocus();
    transfers->setCurrentIndex(transfers->model()->index(3, 0));
    shoot(QStringLiteral("04e-cola-terminada"));
    // The same at the window's smallest size.
    window.resize(920, 600);
    shoot(QStringLiteral("04f-cola-920x600"));
    window.resize(1040, 660);

    // Kept for the scenes up to the properties dialogs, all of them in this tab. The cast gives
    // null for another kind of screen, so the connection has to be up here.
    auto *browser = qobject_cast<RemoteBrowserView *>(window.content()->screen());
    browser->askNewFolder();
    // The keys below go to whichever widget has the focus, so the event loop has to run first for
    // the name's editor to take it.
    QTest::qWait(200);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("informes 2026"));
    shoot(QStringLiteral("05-nueva-carpeta"));
    // Drops the name typed, so no folder is created in the samples.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

    model.setSelection(samples + QStringLiteral("/léeme.txt"));
    browser->askRename();
    shoot(QStringLiteral("06-cambiar-nombre"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

    model.setSelection(samples + QStringLiteral("/léeme.txt"));
    browser->askDelete();
    shoot(QStringLiteral("07-eliminar"));
    // Refuses the deletion: the edit scenes and others still need léeme.txt.
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
    QTest::qWait(200);

    {
        // Synchronizing: the dialog, the preview of a comparison with a row of every kind, the
        // second question, and the saved pairs in the sidebar.
        QTemporaryDir syncFolder;
        browser->askSync();
        QTest::qWait(300);
        QWidget *dialog = QApplication::activeModalWidget();
        if (dialog) {
            type(dialog, "syncLocalFolder", syncFolder.path());
            // The exclusions are a QPlainTextEdit, which type() would not find, as it looks for a
            // QLineEdit. The keys are sent to it directly.
            QTest::keyClicks(find<QPlainTextEdit>(dialog, "syncExclusions"),
                             QStringLiteral(".git/, node_modules/, *.tmp"));
            find<QCheckBox>(dialog, "syncDeleteExtra")->setChecked(true);
            shoot(QStringLiteral("07e-sincronizar"));
            // Closes the dialog before a comparison starts; the preview below gets a plan of its
            // own.
            QTest::keyClick(dialog, Qt::Key_Escape);
            QTest::qWait(200);
        }
        // Made by hand, so that the preview does not depend on what the two folders hold.
        SyncPlan plan;
        plan.pair.id = QUuid::createUuid();
        // Without a connection the pair gets a null id, and the pictures go on.
        plan.pair.profileID = model.connectedProfileID().value_or(QUuid());
        plan.pair.localFolder = QDir::homePath() + QStringLiteral("/sitio");
        plan.pair.remoteFolder = samples;
        plan.pair.direction = SyncDirection::both;
        plan.pair.deleteExtra = true;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const auto side = [](const QString &path, quint64 size, qint64 time) {
            SyncEntry entry;
            entry.path = path;
            entry.size = size;
            entry.modificationTime = time;
            return entry;
        };
        const auto row = [&](SyncAction::Kind kind, const QString &path, bool here, bool there,
                             quint64 size) {
            // `here` and `there` say which sides have the file. For index.html the local side has
            // 5120 bytes and changed ten minutes ago; the remote one has 5432 and changed a day
            // ago, so the two differ in size and in date.
            SyncAction action;
            action.kind = kind;
            action.path = path;
            if (here)
                action.local = side(path, size, now - 600);
            if (there)
                action.remote = side(path, size + 312, now - 86400);
            return action;
        };
        plan.actions = {
            row(SyncAction::Kind::upload, QStringLiteral("css/site.css"), true, true, 18230),
            row(SyncAction::Kind::upload, QStringLiteral("index.html"), true, true, 5120),
            row(SyncAction::Kind::download, QStringLiteral("datos/precios.json"), false, true,
                3400000),
            row(SyncAction::Kind::conflict, QStringLiteral("contacto.html"), true, true, 2048),
            row(SyncAction::Kind::upload, QStringLiteral("img/logo.svg"), true, false, 9800),
            row(SyncAction::Kind::deleteRemote, QStringLiteral("antiguo.html"), false, true, 700),
            row(SyncAction::Kind::deleteLocal, QStringLiteral("borrador.txt"), true, false, 90),
        };
        // Index 3 is contacto.html, the conflict. A row put in before it would give this reason to
        // another file.
        plan.actions[3].reason = QStringLiteral("Cambiado en los dos lados desde la última vez");
        plan.skipped = {QStringLiteral("enlace a fotos: es un enlace")};
        auto *preview = new SyncPreviewDialog(model, plan.pair, &window);
        // open() returns with the dialog up, unlike exec(), so the plan can be handed over and the
        // picture taken from here.
        preview->open();
        preview->showOutcome(plan);
        shoot(QStringLiteral("07f-vista-previa"));
        // The plan deletes on both sides, so the tour expects a second question before it is
        // carried out.
        find<QPushButton>(preview, "syncApplyButton")->click();
        shoot(QStringLiteral("07g-borrar-y-sincronizar"));
        // The preview is modal too and would be the active one if no question came up, hence the
        // comparison. Escape refuses, so the invented plan is not carried out.
        if (QWidget *question = QApplication::activeModalWidget(); question && question != preview)
            QTest::keyClick(question, Qt::Key_Escape);
        QTest::qWait(200);
        preview->close();
        // A dialog that is given no outcome, so the picture shows it still waiting for the
        // comparison.
        SyncPreviewDialog *comparing = new SyncPreviewDialog(model, plan.pair, &window);
        comparing->open();
        shoot(QStringLiteral("07h-comparando"));
        comparing->close();

        SyncPair photos = plan.pair;
        // The copy needs an id of its own: remove() below tells the two pairs apart by it.
        photos.id = QUuid::createUuid();
        photos.localFolder = QDir::homePath() + QStringLiteral("/fotos");
        photos.remoteFolder = samples + QStringLiteral("/fotos");
        photos.direction = SyncDirection::upload;
        real.app.syncPairs().save(plan.pair);
        real.app.syncPairs().save(photos);
        shoot(QStringLiteral("07i-sincronizaciones"));
        // The pairs were saved for one picture; without this they would stay in the sidebar of the
        // later ones.
        real.app.syncPairs().remove(plan.pair.id);
        real.app.syncPairs().remove(photos.id);
    }

    // Propiedades of a file, of a folder once counted, and of entries whose bits differ.
    const auto showProperties = [&](const QStringList &paths) {
        // The paths are selected first and the first of them made current, since showProperties()
        // is told nothing and works from the selection.
        model.setSelectedPaths(paths);
        model.setSelection(paths.first());
        browser->showProperties();
        (void)QTest::qWaitFor(
            [] {
                // The owner reads "Cargando…" until the server's answer is in. The text has to be
                // the same as the dialog's, or the wait would end too early.
                QWidget *dialog = QApplication::activeModalWidget();
                auto *owner = dialog ? find<QLabel>(dialog, "propertiesOwner") : nullptr;
                return owner && owner->text() != QStringLiteral("Cargando…");
            },
            5000);
        // QUORVEL_TOUR_HOLD_MS keeps each dialog up that long, for assistive tools to read it.
        QTest::qWait(qEnvironmentVariableIntValue("QUORVEL_TOUR_HOLD_MS"));
        // Null when no dialog came up, and the scenes below then skip their picture.
        return QApplication::activeModalWidget();
    };
    if (QWidget *dialog = showProperties({samples + QStringLiteral("/léeme.txt")})) {
        shoot(QStringLiteral("07a-propiedades-archivo"));
        QTest::keyClick(dialog, Qt::Key_Escape);
    }
    if (QWidget *dialog = showProperties({samples + QStringLiteral("/documentos")})) {
        // The count takes a while; the wait takes a "·" in the size as the sign that its result is
        // there.
        QTest::mouseClick(find<QPushButton>(dialog, "measureButton"), Qt::LeftButton);
        (void)QTest::qWaitFor(
            [&] { return find<QLabel>(dialog, "propertiesSize")->text().contains(u'·'); }, 5000);
        // Ticked for the picture only: Escape closes the dialog without applying anything to the
        // folder's contents.
        find<QCheckBox>(dialog, "applyToContents")->setChecked(true);
        shoot(QStringLiteral("07b-propiedades-carpeta"));
        QTest::keyClick(dialog, Qt::Key_Escape);
    }
    if (QWidget *dialog = showProperties({samples + QStringLiteral("/documentos"),
                                          samples + QStringLiteral("/enlace a fotos"),
                                          samples + QStringLiteral("/léeme.txt")})) {
        shoot(QStringLiteral("07c-propiedades-varios"));
        QTest::keyClick(dialog, Qt::Key_Escape);
    }
    model.setSelectedPaths({});
    QTest::qWait(200);

    // The questions before a folder upload replaces files, and before an upload written
    // straight into its file is cancelled; each shot, then answered with Escape.
    QtFilePanels questions;
    questions.setParentWindow(&window);
    for (const QString &name : {QStringLiteral("07b-reemplazar-al-subir"),
                                QStringLiteral("07c-cancelar-subida-en-el-sitio")}) {
        // These questions return their answer, so the call blocks in a loop of its own. The timer
        // is set first and fires inside that loop, where it takes the picture and presses Escape;
        // that ends the dialog and lets the call return. Set after the call, it would not run
        // while the question is open.
        QTimer::singleShot(0, [name] {
            shoot(name);
            QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
        });
        if (name.startsWith(u"07b"))
            (void)questions.confirmReplace(3, Direction::upload);
        else
            (void)questions.confirmCancelInPlace(QStringLiteral("index.php"));
        QTest::qWait(200);
    }
    // The namesake questions of a move or a copy, and the one before moving to another server.
    for (const QString &name : {QStringLiteral("07e-nombre-repetido-archivo"),
                                QStringLiteral("07f-nombre-repetido-carpeta"),
                                QStringLiteral("07g-mover-a-otro-servidor")}) {
        // The same arrangement as above, with the extra time for assistive tools spent inside the
        // timer, while the question is still open.
        QTimer::singleShot(0, [name] {
            QTest::qWait(qEnvironmentVariableIntValue("QUORVEL_TOUR_HOLD_MS"));
            shoot(name);
            QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
        });
        if (name.startsWith(u"07e"))
            (void)questions.askNamesake({QStringLiteral("informe final.pdf"),
                                         samples + QStringLiteral("/documentos"), false, false,
                                         true, 3});
        else if (name.startsWith(u"07f"))
            (void)questions.askNamesake({QStringLiteral("fotos"),
                                         samples + QStringLiteral("/documentos"), true, true, false,
                                         0});
        else
            (void)questions.confirmMoveBetweenServers(
                12, QStringLiteral("quorvel-demo@127.0.0.1:22"),
                QStringLiteral("despliegue@sftp.ejemplo.com:2222"));
        QTest::qWait(200);
    }
    // The question before a second server like a saved one is saved.
    questions.confirmDuplicateServer(QStringLiteral("Producción"),
                                     QStringLiteral("despliegue@sftp.ejemplo.com:2222"),
                                     [](bool) {});
    // This question answers through a callback and does not block, so it is shot directly, without
    // a timer.
    shoot(QStringLiteral("07d-servidor-repetido"));
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
    QTest::qWait(200);

    model.createFolder(QStringLiteral("documentos")); // exists: the server refuses
    (void)QTest::qWaitFor([&] { return model.errorMessage().has_value(); }, 10000);
    shoot(QStringLiteral("08-alerta"));
    // Closes the alert, which would otherwise stay over the scenes that follow.
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
    QTest::qWait(200);

    model.setSelection(samples + QStringLiteral("/léeme.txt"));
    // Fetches a local copy and opens it with the editor that the panels name. The message waited
    // for below shows that the edit is under way, and the conflict needs that copy.
    model.editSelected();
    (void)QTest::qWaitFor([&] { return !model.edits().message().isEmpty(); }, 10000);
    shoot(QStringLiteral("09-edicion"));

    // Somebody else saves léeme.txt on the server; then the user saves too.
    {
        // Written straight to the server's disk, past the program, as another user's change would
        // be. It comes after the copy was fetched, so the copy is now out of date.
        QFile theirs(samples + QStringLiteral("/léeme.txt"));
        if (theirs.open(QIODevice::Append))
            theirs.write("Una línea de otra persona.\n");
    }
    // The folders between RemoteEdits and the file are not known here, so the copy is looked for
    // by name at every depth, and the first match is taken.
    QDirIterator copies(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                            QStringLiteral("/Quorvel/RemoteEdits"),
                        {QStringLiteral("léeme.txt")}, QDir::Files, QDirIterator::Subdirectories);
    if (copies.hasNext()) {
        // The second half of the conflict: with this line both the copy and the server's file
        // differ from what was fetched.
        QFile mine(copies.next());
        if (mine.open(QIODevice::Append))
            mine.write("Mi línea.\n");
    }
    (void)QTest::qWaitFor([&] { return model.edits().hasConflict(); }, 10000);
    shoot(QStringLiteral("09a-conflicto"));

    // An edit is still unsent, so closing brings up a question. Escape answers it with no, and the
    // window stays for the rest of the tour.
    window.close();
    shoot(QStringLiteral("09b-salir-sin-subir"));
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
    QTest::qWait(200);

    // What the next start says about such a copy.
    model.app().findUnsentEdits();
    (void)QTest::qWaitFor([&] { return !model.app().unsentEdits().isEmpty(); }, 10000);
    // The copy changed above has not been uploaded, so the search finds it without the program
    // being started again.
    shoot(QStringLiteral("09c-cambios-sin-subir"));
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
    QTest::qWait(200);

    // And about transfers a Quorvel that was killed left half done.
    {
        // Two invented records, one for each direction; neither transfer was ever started.
        QueuedTransfer down;
        down.id = QUuid::createUuid();
        down.name = QStringLiteral("copia-de-seguridad.tar");
        down.server = QStringLiteral("eva@copias.example.org:22");
        down.request.direction = Direction::download;
        // The cast comes before the shift: 4 << 30 is 4 GiB, more than a 32-bit int can hold.
        down.request.entries = {RemoteItem{
            down.name, QStringLiteral("/srv/copias/") + down.name, false, quint64(4) << 30, {}}};
        down.request.local = local.filePath(down.name);
        down.request.toFile = true;
        // Starts as a copy for the fields that both share; the id, the name, the server and the
        // whole request are then replaced.
        QueuedTransfer up = down;
        up.id = QUuid::createUuid();
        up.name = QStringLiteral("fotos de la boda");
        up.server = QStringLiteral("quorvel-demo@127.0.0.1:22");
        up.request = TransferRequest{Direction::upload,
                                     {QUrl::fromLocalFile(local.filePath(up.name))},
                                     samples,
                                     {},
                                     {},
                                     false};
        // Written to the program's own default file, which has to happen before the search below
        // reads the records. What counts is on disk, so a temporary object is enough.
        TransferRecords(TransferRecords::defaultFile()).save({down, up});
    }
    model.app().findUnfinishedTransfers();
    (void)QTest::qWaitFor([&] { return !model.app().unfinishedTransfers().isEmpty(); }, 10000);
    shoot(QStringLiteral("09d-transferencias-sin-terminar"));
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
    QTest::qWait(200);

    window.showSettings();
    shoot(QStringLiteral("10-preferencias"));
    // Found by its name and not as the active modal widget, so this works whether or not the
    // window is modal.
    if (auto *settings = window.findChild<QDialog *>(QStringLiteral("settingsWindow")))
        settings->close();

    // An sftp:// link to a server that is not saved: the form, filled in, in a tab of its own
    // beside the server being browsed.
    real.app.openUrl(SftpUrl{QStringLiteral("eva"), QStringLiteral("copias.example.org"), 2222,
                             QStringLiteral("/srv/copias")});
    (void)QTest::qWaitFor(
        [&] { return qobject_cast<ConnectionsView *>(window.content()->screen()); }, 10000);
    // The screen is now the form of the new tab and not the first tab's browser, which is what the
    // wait above looked for.
    QTest::qWait(300);
    shoot(QStringLiteral("11-enlace-sftp"));
    // Two tabs and the transfers pane at the window's smallest size: the whole form on screen.
    window.resize(920, 600);
    shoot(QStringLiteral("11a-conexiones-920x600"));
    // Back to the usual size, so that the pictures of the three tabs match the earlier ones.
    window.resize(1040, 660);

    // A third tab on another server of the demo (its keyboard-interactive sshd), in the
    // documents folder; then back to the first tab.
    ServerProfile backups;
    backups.name = QStringLiteral("Copias");
    backups.host = host;
    backups.port = qEnvironmentVariableIntValue("QUORVEL_TEST_SSH_KBDINT_PORT");
    backups.username = user;
    backups.initialPath = samples + QStringLiteral("/documentos");
    // The new tab has a model of its own; `model` still stands for the first tab and its
    // connection.
    TabModel &third = real.app.addTab();
    // save() takes the password and connectSaved() the profile alone, so the saving has to come
    // first.
    third.save(backups, password);
    third.connectSaved(backups);
    (void)QTest::qWaitFor([&] { return !third.items().isEmpty(); }, 30000);
    QTest::qWait(300);
    shoot(QStringLiteral("12-tres-pestanas"));
    // Tabs count from 0: this is the one that has been browsing the samples, still connected.
    window.tabs()->setCurrentIndex(0);
    QTest::qWait(300);
    shoot(QStringLiteral("12a-tres-pestanas-primera"));
    // The three tabs stay up for assistive tools too.
    QTest::qWait(qEnvironmentVariableIntValue("QUORVEL_TOUR_HOLD_MS"));
    // Says that the tour reached its end, not that each scene came out as planned; that is left to
    // whoever looks at the pictures.
    return 0;
}
