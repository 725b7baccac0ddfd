/*
 * Lays out the pane that names the chosen editor and lets the user pick another. The view listens
 * to no signal of the store, so it reads the name again at two moments: when it is shown and right
 * after a choice. Both go through setEditorName(), which also covers the case where no editor is
 * set.
 */
#include "EditorSettingsView.h"

#include "Stores/RemoteEditStore.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EditorSettingsView::EditorSettingsView(RemoteEditStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_nameLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("editorSettingsView"));
    setFixedWidth(430);

    auto *title = new QLabel(QStringLiteral("Editor externo"), this);
    title->setObjectName(QStringLiteral("editorSettingsTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);

    m_nameLabel->setObjectName(QStringLiteral("editorNameLabel"));
    // The editor's own name, never translated or read as markup.
    m_nameLabel->setTextFormat(Qt::PlainText);

    auto *choose = new QPushButton(QStringLiteral("Seleccionar editor…"), this);
    choose->setObjectName(QStringLiteral("chooseEditorButton"));
    choose->setAccessibleName(choose->text());
    // The name is read back from the store once the choice returns, so the label shows what the
    // store holds then and not what was picked.
    connect(choose, &QPushButton::clicked, this, [this] {
        m_store.chooseEditor();
        setEditorName(m_store.editorDisplayName());
    });

    auto *note = new QLabel(QStringLiteral("Al guardar un archivo abierto con Editar, Quorvel sube "
                                           "los cambios al servidor. Mantén Quorvel abierto y "
                                           "conectado."),
                            this);
    note->setObjectName(QStringLiteral("editorSettingsNote"));
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    QFont noteFont = note->font();
    noteFont.setPointSizeF(noteFont.pointSizeF() * 0.92);
    note->setFont(noteFont);
    // A wrapped label does not know its width before it is laid out: give it the pane's.
    const int textWidth = 430 - 2 * 24;
    // 430 less a margin of 24 on either side is 382. The figures repeat the fixed width above and
    // the layout's margins below, and have to change with them.
    note->setFixedWidth(textWidth);
    // Measured with the font and the word wrap as they are now, so both must be set before this
    // line.
    note->setMinimumHeight(note->heightForWidth(textWidth));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(title);
    layout->addWidget(m_nameLabel);
    layout->addWidget(choose, 0, Qt::AlignLeft);
    layout->addWidget(note);
    // Shows the prompt for now; the store is not asked until the pane is shown.
    setEditorName({});
}

void EditorSettingsView::showEvent(QShowEvent *event)
{
    // Done before the base class handles the event, so the label is up to date when the pane is
    // first painted.
    setEditorName(m_store.editorDisplayName());
    QWidget::showEvent(event);
}

void EditorSettingsView::setEditorName(const QString &name)
{
    // Keeps the bare name, empty when none is set; the prompt goes to the label alone.
    m_editorName = name;
    m_nameLabel->setText(m_editorName.isEmpty() ? QStringLiteral("Selecciona tu editor preferido")
                                                : m_editorName);
}
