#pragma once

#include <QDialog>

class AppModel;

// The preferences window: the external editor, and whether transfers keep file dates.
class SettingsWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsWindow(AppModel &model, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SettingsWindow)
};
