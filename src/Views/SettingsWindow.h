#pragma once

#include <QDialog>

class RemoteEditStore;

// The preferences window: the external editor setting.
class SettingsWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsWindow(RemoteEditStore &store, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SettingsWindow)
};
