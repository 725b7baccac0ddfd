/*
 * Edits a conflict's choice in a combo box that lives only while its cell is open. The view calls
 * createEditor and then setEditorData to select the present choice; picking an item emits
 * commitData, on which the view calls setModelData, and then closeEditor.
 */
#include "SyncChoiceDelegate.h"

#include "SyncPreviewModel.h"

#include <QComboBox>

QWidget *SyncChoiceDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    if (!(index.flags() & Qt::ItemIsEditable))
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto *choices = new QComboBox(parent);
    choices->setObjectName(QStringLiteral("syncChoice"));
    choices->setAccessibleName(QStringLiteral("Qué hacer con el conflicto"));
    for (const auto choice : {SyncPreviewModel::uploadChoice, SyncPreviewModel::downloadChoice,
                              SyncPreviewModel::skipChoice})
        choices->addItem(SyncPreviewModel::choiceText(choice), int(choice));
    // A choice made is the answer: the row need not be left first.
    connect(choices, &QComboBox::activated, this, [this, choices] {
        // createEditor is const and the signals are not, hence the cast. Commit comes before
        // close, as the view reads the choice from the editor.
        auto *self = const_cast<SyncChoiceDelegate *>(this);
        emit self->commitData(choices);
        emit self->closeEditor(choices);
    });
    return choices;
}

void SyncChoiceDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    // Looked up by stored value, not by position; a value not in the list gives -1, which leaves
    // nothing selected.
    if (auto *choices = qobject_cast<QComboBox *>(editor))
        choices->setCurrentIndex(choices->findData(index.data(Qt::EditRole)));
    else
        QStyledItemDelegate::setEditorData(editor, index);
}

void SyncChoiceDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                      const QModelIndex &index) const
{
    if (auto *choices = qobject_cast<QComboBox *>(editor))
        model->setData(index, choices->currentData(), Qt::EditRole);
    else
        QStyledItemDelegate::setModelData(editor, model, index);
}
