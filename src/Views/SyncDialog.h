#pragma once

#include "Models/SyncPair.h"

#include <QDialog>

class TabModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// "Sincronizar": which local folder goes with which folder of the server, which way, how files
// are compared and what is left out. "Comparar" saves the pair with the server and hands it on
// for the comparison; nothing is read or written before.
class SyncDialog final : public QDialog
{
    Q_OBJECT

public:
    // `pair` fills the fields: a new one with only its remote folder, or a saved one to edit.
    SyncDialog(TabModel &model, const SyncPair &pair, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SyncDialog)

    // The pair as the fields say, or the reason it cannot be one ("Elige una carpeta local.").
    SyncPair pair() const;
    QString problem() const;

    // One pattern a line or separated by commas, blanks around them dropped.
    static QStringList patterns(const QString &typed);

signals:
    // Saved: the comparison may start.
    void compareRequested(const SyncPair &pair);

private:
    void chooseLocalFolder();
    void compare();
    void updateKeepUpdated();

    TabModel &m_model;
    const SyncPair m_original;
    QLineEdit *m_local;
    QLineEdit *m_remote;
    QComboBox *m_direction;
    QComboBox *m_comparison;
    QPlainTextEdit *m_exclusions;
    QCheckBox *m_deleteExtra;
    QCheckBox *m_keepUpdated;
    QLabel *m_error;
    QPushButton *m_compare;
};
