/*
 * Makes random UUIDs and converts them to and from text; what `toText` writes, `fromText` reads
 * back to the same value.
 */
#include "Identifier.h"

namespace Identifier {

namespace {
bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
} // namespace

QUuid make()
{
    return QUuid::createUuid();
}

QString toText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> fromText(const QString &text)
{
    // QUuid::fromString also takes braces and other spellings; the stored form is stricter.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
        if (dash ? c != u'-' : !isHexDigit(c))
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    // QUuid::fromString returns a null id for text it rejects, but the all-zero text yields that
    // same id legitimately, so the text itself decides.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

} // namespace Identifier
