#pragma once

#include <QDialog>

class AppModel;

// The preferences window: the external editor, and the transfers: whether they keep file
// dates, how many run at once, the channels they may open and their speed limits.
class SettingsWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsWindow(AppModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SettingsWindow)
};
