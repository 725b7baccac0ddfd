#pragma once

#include "Models/Direction.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

// An entry whose name is taken in the folder it is moved or copied into.
struct NamesakeQuestion final
{
    QString name;   // as shown
    QString folder; // the target folder's path
    bool sourceIsFolder = false;
    bool targetIsFolder = false;
    bool copy = false;  // a copy (else a move)
    qsizetype more = 0; // namesakes still to be asked about after this one
};

struct NamesakeAnswer final
{
    enum class Choice { replace, skip, cancel };
    Choice choice = Choice::cancel;
    bool applyToAll = false; // the same for the namesakes after this one
};

// The modal file dialogs the model asks the user through. Absent answers mean the user
// cancelled.
class FilePanels
{
public:
    virtual ~FilePanels() = default;

    // "Selecciona archivos para subir": several files, no folders.
    virtual std::optional<QList<QUrl>> chooseFilesToUpload() = 0;
    // "Selecciona una carpeta para subir": one local folder.
    virtual std::optional<QString> chooseFolderToUpload() = 0;
    // "Descargar archivo", proposing `proposedName`.
    virtual std::optional<QString> chooseDownloadLocation(const QString &proposedName) = 0;
    // "Descargar en…": the local folder that receives several entries.
    virtual std::optional<QString> chooseDownloadFolder() = 0;
    // "Elige la carpeta local": the local folder of a synchronization, starting in `start`.
    virtual std::optional<QString> chooseSyncFolder(const QString &start) = 0;
    // Whether a download (into a local folder) or an upload (onto the server) may replace
    // `count` files that are there already.
    virtual bool confirmReplace(qsizetype count, Direction direction) = 0;
    // Whether to cancel an upload that writes straight into the file on the server, which then
    // stays cut short.
    virtual bool confirmCancelInPlace(const QString &name) = 0;
    // Whether to disconnect, or open another server, while transfers run or wait: `work` says
    // which ("Subida en curso: fotos", "En cola: a.txt, b.txt").
    virtual bool confirmLeaveTransfers(const QStringList &work, bool anotherServer) = 0;
    // Whether to save a new server whose host, port and user are those of the saved server
    // `savedName` (`address` is "user@host:port"). Answers later, through `answered`, once the
    // question is closed: it is asked from the form's own buttons.
    virtual void confirmDuplicateServer(const QString &savedName, const QString &address,
                                        std::function<void(bool)> answered) = 0;
    // "Reemplazar", "Omitir" or "Cancelar" for an entry whose name is taken in the target
    // folder, with "Aplicar a todos" when more follow.
    virtual NamesakeAnswer askNamesake(const NamesakeQuestion &question) = 0;
    // Whether "Cortar" and "Pegar" between two servers may copy the entries and then delete them
    // on `from` once every file has arrived whole on `to`.
    virtual bool confirmMoveBetweenServers(qsizetype count, const QString &from,
                                           const QString &to) = 0;
    // "Seleccionar editor externo": a desktop entry or an executable. An empty text is a
    // confirmation that named no file.
    virtual std::optional<QString> chooseEditor() = 0;
};
