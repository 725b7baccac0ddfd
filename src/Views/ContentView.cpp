#include "ContentView.h"

#include "ConnectionsView.h"
#include "RemoteBrowserView.h"
#include "Stores/TabModel.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

ContentView::ContentView(TabModel &model, KeychainStore &keychain, QWidget *parent)
    : QWidget(parent), m_model(model), m_keychain(keychain), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("contentView"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_model, &TabModel::connectionStateChanged, this, &ContentView::showScreen);
    connect(&m_model, &TabModel::errorMessageChanged, this, &ContentView::showError);
    showScreen();
    showError();
}

void ContentView::showScreen()
{
    const bool browsing = m_model.connectionState().isConnected();
    if (m_screen && browsing == m_browsing)
        return;
    m_browsing = browsing;
    // The screen that is left keeps nothing: the next one starts from the beginning. It goes
    // once control is back in the event loop: this may run inside one of its own handlers.
    if (m_screen) {
        m_screen->hide();
        m_layout->removeWidget(m_screen);
        m_screen->setParent(nullptr);
        m_screen->deleteLater();
    }
    if (browsing)
        m_screen = new RemoteBrowserView(m_model, this);
    else
        m_screen = new ConnectionsView(m_model, m_keychain, this);
    m_layout->addWidget(m_screen);
    m_screen->show();
    m_screen->setFocus();
}

void ContentView::showError()
{
    const std::optional<QString> &message = m_model.errorMessage();
    if (!message) {
        if (m_alert)
            m_alert->close();
        return;
    }
    if (m_alert) {
        m_alert->setText(*message);
        return;
    }
    auto *alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvel"), *message,
                                  QMessageBox::NoButton, window());
    alert->setObjectName(QStringLiteral("errorAlert"));
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *accept = alert->addButton(QStringLiteral("Aceptar"), QMessageBox::RejectRole);
    accept->setObjectName(QStringLiteral("alertAcceptButton"));
    alert->setDefaultButton(accept);
    alert->setEscapeButton(accept);
    // However it goes away (the button, Escape, closing the window), the message is cleared.
    connect(alert, &QMessageBox::finished, this, [this] {
        // Gone: a later error opens a new alert.
        m_alert = nullptr;
        if (m_model.errorMessage())
            m_model.setErrorMessage(std::nullopt);
    });
    m_alert = alert;
    alert->open();
}
