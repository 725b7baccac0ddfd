#pragma once

#include "Models/EntryProperties.h"
#include "Models/Outcome.h"
#include "Models/PermissionChange.h"
#include "Models/RemoteItem.h"

#include <QDialog>
#include <memory>

class TabModel;
class PermissionGrid;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class TransferCancel;

// "Propiedades" of one or several entries of the folder shown: what they are, their size
// (counted on demand for folders), date, owner and group, and their permissions, which
// "Aplicar" changes, for folders also on what they hold. The change runs as one job with its
// progress and "Cancelar", and lists at the end every entry the server refused.
class PropertiesDialog final : public QDialog
{
    Q_OBJECT

public:
    PropertiesDialog(TabModel &model, QList<RemoteItem> entries, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PropertiesDialog)
    ~PropertiesDialog() override;

    // Escape and the window's close stop a job first, and close once nothing runs.
    void reject() override;

private:
    void showDescribed(const QList<EntryProperties> &described);
    void showPermissions(const QList<EntryProperties> &described);
    void measure();
    void apply();
    void finishApply(const Outcome<PermissionReport> &outcome);
    void updateApply();
    void setRunning(bool running);
    void setStatus(const QString &text);
    QLabel *addRow(const char *objectName, const QString &label);

    TabModel &m_model;
    const QList<RemoteItem> m_entries;
    QFormLayout *m_form;
    QLabel *m_name;
    QLabel *m_folder;
    QLabel *m_type;
    QLabel *m_target;
    QLabel *m_size;
    QPushButton *m_measure;
    QLabel *m_date;
    QLabel *m_owner;
    QLabel *m_group;
    QWidget *m_permissionsBox;
    PermissionGrid *m_grid;
    QLabel *m_linksNote;
    QCheckBox *m_contents;
    QComboBox *m_contentKinds;
    QProgressBar *m_progress;
    QLabel *m_status;
    QListWidget *m_failures;
    QPushButton *m_cancel;
    QPushButton *m_close;
    QPushButton *m_apply;
    quint32 m_shownBits = 0;
    quint32 m_shownDecided = 0;
    bool m_loaded = false;
    bool m_hasFolders = false;
    bool m_applying = false;
    std::shared_ptr<TransferCancel> m_job; // the count or the change under way
};
