#pragma once

#include <QWidget>

class QLabel;
class RemoteEditStore;

// The settings pane for the external editor: which one is set, and a button to choose it.
// Shows the setting as it stands each time it comes on screen.
class EditorSettingsView final : public QWidget
{
    Q_OBJECT

public:
    explicit EditorSettingsView(RemoteEditStore &store, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(EditorSettingsView)

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setEditorName(const QString &name);

    RemoteEditStore &m_store;
    QString m_editorName;
    QLabel *m_nameLabel;
};
