#pragma once

#include <QString>
#include <QTextDocument>

// Qt shows a tooltip as rich text as soon as it looks like markup. A tooltip that carries a
// server's words (a file or folder name, a path, a status line that names them) is handed over
// as markup that shows exactly those words: a file called "<b>informe" reads as its name.
inline QString plainTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}
