/*
 * Shows the model's current folder as a shortened label beside the navigation buttons and swaps
 * the label for a text field while a path is typed. Clicks and typed paths go straight to
 * TabModel, whose historyChanged and currentPathChanged signals come back through refreshState(),
 * so the bar keeps no path of its own. One event filter on the label, the field and the back and
 * up buttons turns double clicks, Escape, focus loss and dragged rows into calls on this class.
 */
#include "PathBar.h"

#include "ElidedLabel.h"
#include "EntryDrop.h"
#include "Icons.h"
#include "Services/RemotePath.h"
#include "Stores/TabModel.h"

#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace {

QToolButton *iconButton(QWidget *parent, const char *objectName, const QIcon &icon,
                        const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setIcon(icon);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

PathBar::PathBar(TabModel &model, QWidget *parent)
    : QWidget(parent), m_model(model),
      m_back(iconButton(this, "backButton", Icons::back(), QStringLiteral("Atrás"))),
      m_up(iconButton(this, "upButton", Icons::up(), QStringLiteral("Subir un nivel"))),
      m_path(new ElidedLabel(this)), m_editor(new QLineEdit(this))
{
    setObjectName(QStringLiteral("pathBar"));
    auto *refresh =
        iconButton(this, "refreshButton", Icons::refresh(), QStringLiteral("Actualizar"));
    auto *folder = new QLabel(this);
    folder->setObjectName(QStringLiteral("pathFolderIcon"));
    folder->setPixmap(Icons::folder().pixmap(16, 16));
    folder->setAccessibleName(QStringLiteral("Carpeta"));
    folder->setEnabled(false); // drawn in the dimmed style

    m_path->setObjectName(QStringLiteral("currentPathLabel"));
    m_path->setMinimumWidth(40);
    m_path->installEventFilter(this);
    m_editor->setObjectName(QStringLiteral("pathField"));
    m_editor->setAccessibleName(QStringLiteral("Ir a la carpeta"));
    m_editor->setPlaceholderText(QStringLiteral("/ruta/de/la/carpeta"));
    m_editor->hide();
    m_editor->installEventFilter(this);
    for (QToolButton *button : {m_back, m_up}) {
        // Qt sends drag events only to widgets that accept drops, so without this flag the filter
        // would see none of them.
        button->setAcceptDrops(true);
        button->installEventFilter(this);
    }

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(m_back);
    layout->addWidget(m_up);
    layout->addWidget(folder);
    layout->addWidget(m_path, 1);
    layout->addWidget(m_editor, 1);
    layout->addWidget(refresh);

    connect(m_back, &QToolButton::clicked, &m_model, &TabModel::goBack);
    connect(m_up, &QToolButton::clicked, &m_model, &TabModel::goUp);
    connect(refresh, &QToolButton::clicked, &m_model, &TabModel::refresh);
    // The field closes before the model navigates, so editingFinished() has already been emitted
    // by the time goTo() starts.
    connect(m_editor, &QLineEdit::returnPressed, this, [this] {
        const QString typed = m_editor->text();
        stopEditing();
        m_model.goTo(typed);
    });
    connect(&m_model, &TabModel::historyChanged, this, &PathBar::refreshState);
    connect(&m_model, &TabModel::currentPathChanged, this, &PathBar::refreshState);
    refreshState();
}

void PathBar::refreshState()
{
    m_back->setEnabled(!m_model.history().isEmpty());
    m_up->setEnabled(m_model.currentPath() != u"/");
    m_path->setText(m_model.currentPath());
}

// The field is shown before it asks for the focus, since a hidden widget cannot take it, and all
// its text is selected so typing replaces the path. refreshState() leaves the field alone, so a
// folder change meanwhile does not overwrite what is typed.
void PathBar::editPath()
{
    m_editor->setText(m_model.currentPath());
    m_path->hide();
    m_editor->show();
    m_editor->setFocus(Qt::ShortcutFocusReason);
    m_editor->selectAll();
}

bool PathBar::isEditingPath() const
{
    return m_editor->isVisible();
}

void PathBar::stopEditing()
{
    if (!m_editor->isVisible())
        return;
    // Read before hide(), because hiding a focused widget makes Qt take its focus away. After a
    // click on another focusable widget the focus has already moved, so nothing is emitted and
    // that widget keeps it.
    const bool hadFocus = m_editor->hasFocus();
    m_editor->hide();
    m_path->show();
    if (hadFocus)
        emit editingFinished();
}

QString PathBar::dropFolder(const QToolButton *button) const
{
    if (!button->isEnabled())
        return {};
    if (button == m_back)
        return m_model.history().isEmpty() ? QString() : m_model.history().constLast();
    return RemotePath::parentOf(m_model.currentPath());
}

bool PathBar::takeDrop(QToolButton *button, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!EntryDrop::carriesEntries(drag->mimeData()))
            return false;
        // Pressed while the rows would go there: the button is where they land.
        button->setDown(EntryDrop::offer(drag, m_model, dropFolder(button)));
        return true;
    }
    case QEvent::DragLeave:
        button->setDown(false);
        return false;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // No DragLeave follows a Drop, so the pressed look is cleared here, before the early
        // return.
        button->setDown(false);
        if (!EntryDrop::carriesEntries(drop->mimeData()))
            return false;
        EntryDrop::deliver(drop, m_model, dropFolder(button));
        return true;
    }
    default:
        return false;
    }
}

bool PathBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_back || watched == m_up)
        if (takeDrop(static_cast<QToolButton *>(watched), event))
            return true;
    if (watched == m_path && event->type() == QEvent::MouseButtonDblClick) {
        editPath();
        return true;
    }
    if (watched == m_editor) {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            stopEditing();
            return true;
        }
        // Not consumed: the field still needs its own FocusOut handling, such as stopping the
        // cursor.
        if (event->type() == QEvent::FocusOut)
            stopEditing();
    }
    return QWidget::eventFilter(watched, event);
}
