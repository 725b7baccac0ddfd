#include "PathBar.h"

#include "Icons.h"
#include "Stores/AppModel.h"

#include <QHBoxLayout>
#include <QLabel>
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

PathBar::PathBar(AppModel &model, QWidget *parent)
    : QWidget(parent), m_model(model),
      m_back(iconButton(this, "backButton", Icons::back(), QStringLiteral("Atrás"))),
      m_up(iconButton(this, "upButton", Icons::up(), QStringLiteral("Subir un nivel"))),
      m_path(new QLabel(this))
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
    m_path->setTextFormat(Qt::PlainText);
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_path->setMinimumWidth(40);
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(m_back);
    layout->addWidget(m_up);
    layout->addWidget(folder);
    layout->addWidget(m_path, 1);
    layout->addWidget(refresh);

    connect(m_back, &QToolButton::clicked, &m_model, &AppModel::goBack);
    connect(m_up, &QToolButton::clicked, &m_model, &AppModel::goUp);
    connect(refresh, &QToolButton::clicked, &m_model, &AppModel::refresh);
    connect(&m_model, &AppModel::historyChanged, this, &PathBar::refreshState);
    connect(&m_model, &AppModel::currentPathChanged, this, &PathBar::refreshState);
    refreshState();
}

void PathBar::refreshState()
{
    m_back->setEnabled(!m_model.history().isEmpty());
    m_up->setEnabled(m_model.currentPath() != u"/");
    showPath();
}

void PathBar::showPath()
{
    const QString &path = m_model.currentPath();
    m_path->setText(m_path->fontMetrics().elidedText(path, Qt::ElideMiddle, m_path->width()));
    // Assistive tools read the whole path, not the shortened one on screen.
    m_path->setAccessibleName(path);
    m_path->setToolTip(path);
}

void PathBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showPath();
}
