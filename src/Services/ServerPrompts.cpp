/*
 * Recognises a prompt for the account's password and cleans server text for display, working on
 * the text alone.
 */
#include "ServerPrompts.h"

#include <QRegularExpression>
#include <algorithm>

namespace ServerPrompts {

bool asksForAccountPassword(const ServerPrompt &prompt)
{
    // The pattern must match the whole trimmed prompt: "Password:" passes, "Password for ana:"
    // does not.
    static const QRegularExpression accountPassword(
        QStringLiteral(R"(^(?:password|contraseña|[^\s@']+@[^\s@']+'s password)\s*:?$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return !prompt.echo && accountPassword.match(prompt.text.trimmed()).hasMatch();
}

QString shown(const QString &text, qsizetype limit, Lines lines)
{
    QString clean;
    clean.reserve(std::min(text.size(), limit));
    bool cut = false;
    for (QChar c : text) {
        const QChar::Category category = c.category();
        // Qt lays out U+2028 and U+2029 as new lines too.
        const bool newLine = c == u'\n' || category == QChar::Separator_Line ||
                             category == QChar::Separator_Paragraph;
        if (newLine && lines == Lines::kept)
            c = u'\n';
        else if (newLine || category == QChar::Other_Control || category == QChar::Other_Format)
            c = u' ';
        const bool lineStart = clean.isEmpty() || clean.back() == u'\n';
        // Tabs and other control characters are spaces by now, so a run of them shrinks to one and
        // a line never starts with one.
        if (c == u' ' && (lineStart || clean.back() == u' '))
            continue;
        if (c == u'\n' && !clean.isEmpty() && clean.back() == u' ')
            clean.chop(1);
        // Tested only when another character is due, so a text that fits the limit exactly is not
        // marked as cut. The limit counts UTF-16 units after cleaning.
        if (clean.size() == limit) {
            cut = true;
            break;
        }
        clean += c;
    }
    // Never half of a character outside the first plane.
    if (cut && !clean.isEmpty() && clean.back().isHighSurrogate())
        clean.chop(1);
    return clean.trimmed();
}

} // namespace ServerPrompts
