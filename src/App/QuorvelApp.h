#pragma once

#include <QtGlobal>
#include <memory>

class QApplication;

// Wires the application together: settings, stores, the model and the main window. Everything
// it creates lives until the process ends.
class QuorvelApp final
{
public:
    QuorvelApp();
    Q_DISABLE_COPY_MOVE(QuorvelApp)
    ~QuorvelApp();

    int run(QApplication &application);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
