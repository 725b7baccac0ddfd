#pragma once

#include <QtGlobal>
#include <memory>

class QApplication;
class QString;
class SingleInstance;

// Wires the application together: settings, stores, the model and the main window. Everything
// it creates lives until the process ends.
class QuorvelApp final
{
public:
    QuorvelApp();
    Q_DISABLE_COPY_MOVE(QuorvelApp)
    ~QuorvelApp();

    // Shows the window and opens `link` in it when one is given; links that later processes
    // hand over through `instance` open there too, with the window brought to the front.
    int run(QApplication &application, SingleInstance &instance, const QString &link);

private:
    void open(const QString &link);

    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
