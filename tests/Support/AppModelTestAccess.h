#pragma once

#include "Stores/AppModel.h"

// Reaches the private steps that commands use, to check them, or the screens, on their own.
class AppModelTestAccess
{
public:
    static void present(AppModel &model, const Error &error) { model.present(error); }
    static void setConnectionState(AppModel &model, const ConnectionState &state)
    {
        model.setConnectionState(state);
    }
    static void setActivity(AppModel &model, const std::optional<TransferActivity> &activity)
    {
        model.setActivity(activity);
    }
    static void setHistory(AppModel &model, const QStringList &history)
    {
        model.setHistory(history);
    }
};
