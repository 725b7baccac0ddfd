/*
 * Judges whether a login prompt may be answered with the saved password, and turns server text
 * into something fit to display.
 */
#include "ServerPrompts.h"

#include <QRegularExpression>

namespace ServerPrompts {

bool asksForAccountPassword(const ServerPrompt &prompt)
{
    // Anchored at both ends, so extra words fail: "ana@host's password:" matches, "One-time
    // password:" does not.
    static const QRegularExpression accountPassword(
        QStringLiteral(R"(^(?:password|contraseña|[^\s@']+@[^\s@']+'s password)\s*:?$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return !prompt.echo && accountPassword.match(prompt.text.trimmed()).hasMatch();
}

QString shown(const QString &text, qsizetype limit)
{
    QString clean;
    clean.reserve(std::min(text.size(), limit));
    for (const QChar c : text) {
        if (clean.size() >= limit)
            break;
        // New lines stay: an instruction may have several.
        if (c == u'\n')
            clean += c;
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            clean += u' ';
        else
            clean += c;
    }
    // The limit was applied before this, so joined blanks can leave fewer characters than it
    // allows.
    static const QRegularExpression blanks(QStringLiteral("[ \\t]{2,}"));
    return clean.replace(blanks, QStringLiteral(" ")).trimmed();
}

} // namespace ServerPrompts
