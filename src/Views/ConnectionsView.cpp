#include "ConnectionsView.h"

#include "ProfileForm.h"
#include "ServerList.h"
#include "Stores/KeychainStore.h"
#include "Stores/TabModel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSplitter>

ConnectionsView::ConnectionsView(TabModel &model, KeychainStore &keychain, QWidget *parent)
    : QWidget(parent), m_model(model), m_keychain(keychain), m_form(new ProfileForm(model)),
      m_shownSelection(model.selectedProfileID())
{
    setObjectName(QStringLiteral("connectionsView"));
    auto *list = new ServerList(model);
    list->setMinimumWidth(200);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("profileFormScroll"));
    scroll->setWidget(m_form);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("connectionsSplit"));
    split->addWidget(list);
    split->addWidget(scroll);
    split->setStretchFactor(1, 1);
    split->setSizes({240, 680});
    split->setChildrenCollapsible(false);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
    // Lines under the fields come and go (the port's error, the ~/.ssh/config route, the key
    // rows): the scroll area does not pass the form's new height on by itself.
    m_form->installEventFilter(this);

    // Keyboard order: the list, then the form from top to bottom; the form has the focus first.
    // The ring starts at the form, where the screen's focus proxy stands in the chain: started at
    // the list, Tab past the last button came back through the proxy to the name field, and the
    // list and its buttons were never reached again.
    scroll->setFocusPolicy(Qt::NoFocus);
    QWidget *previous = nullptr;
    for (const char *name :
         {"nameField", "hostField", "portField", "authenticationField", "usernameField",
          "passwordField", "keyFileField", "chooseKeyFileButton", "jumpHostField",
          "initialPathField", "saveButton", "connectButton", "importConfigButton",
          "newServerButton", "serverListView"}) {
        QWidget *next = findChild<QWidget *>(QString::fromLatin1(name));
        if (previous && next)
            QWidget::setTabOrder(previous, next);
        previous = next;
    }
    setFocusProxy(m_form->findChild<QWidget *>(QStringLiteral("nameField")));

    connect(list, &ServerList::newProfileRequested, this, &ConnectionsView::newProfile);
    // Back from the browser the list still shows the server just left as the selected row:
    // the form shows it too, ready to connect again, rather than an empty profile beside it.
    loadProfile(m_shownSelection);
    // A link that names no saved server fills in the form.
    const auto takeDraft = [this] {
        if (const std::optional<ServerProfile> draft = m_model.takeDraft()) {
            m_shownSelection = std::nullopt;
            m_form->setDraft(*draft, QString());
            // What the link could not say is the password.
            if (auto *password = m_form->findChild<QWidget *>(QStringLiteral("passwordField")))
                password->setFocus(Qt::OtherFocusReason);
        }
    };
    connect(&m_model, &TabModel::draftChanged, this, takeDraft);
    takeDraft();
    connect(&m_model, &TabModel::selectedProfileIDChanged, this, [this] {
        const std::optional<QUuid> selected = m_model.selectedProfileID();
        if (selected == m_shownSelection)
            return;
        m_shownSelection = selected;
        loadProfile(selected);
    });
}

QSize ConnectionsView::minimumSizeHint() const
{
    // Wrapped lines (the note, the ~/.ssh/config route) take the height of the width they get.
    int form = m_form->minimumSizeHint().height();
    if (m_form->hasHeightForWidth() && m_form->width() > 0)
        form = std::max(form, m_form->heightForWidth(m_form->width()));
    return {QWidget::minimumSizeHint().width(),
            std::max(QWidget::minimumSizeHint().height(), form)};
}

bool ConnectionsView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_form &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

void ConnectionsView::newProfile()
{
    // If this changes the selection, the handler above runs with no id and loadProfile() returns
    // at once; the form is emptied by the next line, also when nothing was selected.
    m_model.setSelectedProfileID(std::nullopt);
    m_form->setDraft(ServerProfile(), QString());
}

// No id, or one that no saved profile has, leaves the form as it is. A profile without a stored
// password gets an empty password field.
void ConnectionsView::loadProfile(const std::optional<QUuid> &id)
{
    if (!id)
        return;
    for (const ServerProfile &profile : m_model.profiles()) {
        if (profile.id == *id) {
            m_form->setDraft(profile, m_keychain.password(profile.id).value_or(QString()));
            return;
        }
    }
}
