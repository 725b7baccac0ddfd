#pragma once

#include "Stores/TabModel.h"

// Reaches the private steps that commands use, to check them, or the screens, on their own.
class TabModelTestAccess
{
public:
    static void present(TabModel &model, const Error &error) { model.present(error); }
    static void setConnectionState(TabModel &model, const ConnectionState &state)
    {
        model.setConnectionState(state);
    }
    static void setActivity(TabModel &model, const std::optional<TransferActivity> &activity)
    {
        model.setActivity(activity);
    }
    static void setHistory(TabModel &model, const QStringList &history)
    {
        model.setHistory(history);
    }
};
